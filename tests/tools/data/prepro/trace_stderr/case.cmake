# --trace without a file writes to standard error, each event in order with
# the diagnostics: the use is told before the report of its wrong count.
set(ARGS main.txt -o @WORK@/out --trace)
set(EXPECT_EXIT 1)
