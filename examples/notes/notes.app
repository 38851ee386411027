program=notes
icon=notes.tga
