# The road of a typical request: plain text, a definition, a use.
set(ARGS main.txt -o @WORK@/out --map @WORK@/map --deps @WORK@/deps)
set(EXPECT_EXIT 0)
