# --fatal: the report that ends the run is printed with the chain behind
# it; nothing is put in place. Exit 1.
set(ARGS --fatal main.txt -o @WORK@/out)
set(EXPECT_EXIT 1)
set(EXPECT_ABSENT out)
