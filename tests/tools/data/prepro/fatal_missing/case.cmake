# --fatal: the missing include ends the run; no output file is put in place.
set(ARGS --fatal main.txt -o @WORK@/out --map @WORK@/map)
set(EXPECT_EXIT 1)
set(EXPECT_ABSENT out map)
