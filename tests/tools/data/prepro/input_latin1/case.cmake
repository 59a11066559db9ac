# --input-encoding latin-1: every byte is the code point of its value, in
# FILE and in the files it includes (0x80 and 0x9F the C1 controls); a file
# that begins with a byte order mark is read as the mark says. No warnings.
set(ARGS --input-encoding latin-1 main.txt -o @WORK@/out)
