# -o /dev/null: the output is thrown away, the map is still written whole.
set(ARGS -o /dev/null --map @WORK@/map main.txt)
set(EXPECT_STDERR_REGEX "^$")
