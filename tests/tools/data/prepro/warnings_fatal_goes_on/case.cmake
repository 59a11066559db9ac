# --fatal alone: a warning is printed and the run goes on (only a
# diagnostic ends it); exit 0, the output in place.
set(ARGS --fatal main.txt -o @WORK@/out)
set(EXPECT_EXIT 0)
