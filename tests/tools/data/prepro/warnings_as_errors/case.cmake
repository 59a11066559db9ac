# --warnings-as-errors: the warning is printed as ever, and the run exits 1;
# the output is complete and put in place, as after any diagnostic.
set(ARGS --warnings-as-errors main.txt -o @WORK@/out)
set(EXPECT_EXIT 1)
