# --fatal with --warnings-as-errors: the first warning ends the run like a
# diagnostic, and no output is put in place.
set(ARGS --fatal --warnings-as-errors main.txt -o @WORK@/out)
set(EXPECT_EXIT 1)
set(EXPECT_ABSENT out)
