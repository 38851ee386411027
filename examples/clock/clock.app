program=clock
icon=clock.tga
