# The map has a row for a last line without a line end, and none after it;
# a comment over lines starts a new run.
set(ARGS main.txt -o @WORK@/out --map @WORK@/map)
