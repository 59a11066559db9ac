# A missing include is a diagnostic: reported, the output stays complete, exit 1.
set(ARGS main.txt -o @WORK@/out)
set(EXPECT_EXIT 1)
