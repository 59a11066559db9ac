# --encoding utf8-bom writes the byte order mark first; an existing output
# is replaced whole.
set(ARGS --encoding utf8-bom -o @WORK@/out main.txt)
