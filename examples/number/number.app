program=number
icon=number.tga
