# Every diagnostic on its own line, "name:line:col: text [identifier]"; exit 1.
set(ARGS main.txt)
set(EXPECT_EXIT 1)
