# Every report with the chain behind it, as compilers print theirs: the
# inclusions it stands in before it, innermost first; the macro uses and
# values after it as notes, innermost first; names mapped. Exit 1.
set(ARGS main.txt --prefix-map lib/=pkg/ -o @WORK@/out)
set(EXPECT_EXIT 1)
