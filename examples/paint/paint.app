program=paint
icon=paint.tga
