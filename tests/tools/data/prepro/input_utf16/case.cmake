# A FILE in UTF-16 (big-endian, with a byte order mark) reads like its UTF-8
# twin: the output is that of the encoding_utf8 case.
set(ARGS -o @WORK@/out main.txt)
