# --trace to a file and --list-macros to standard error: a line per event
# (an inclusion, a definition, uses active and inactive, a skipped branch,
# a removal, a missing include) and the table after the run.
set(ARGS main.txt -o @WORK@/out --trace=@WORK@/trace --list-macros)
set(EXPECT_EXIT 1)
