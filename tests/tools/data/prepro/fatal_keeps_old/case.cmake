# A run that --fatal stops leaves an older output file as it was.
set(ARGS --fatal -o @WORK@/out main.txt)
set(EXPECT_EXIT 1)
