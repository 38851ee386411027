program=stopwatch
icon=stopwatch.tga
