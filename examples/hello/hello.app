program=hello
icon=hello.tga
