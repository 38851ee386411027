program=viewer
icon=viewer.tga
