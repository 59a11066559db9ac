# --help prints the usage and succeeds, whatever else is on the line.
set(ARGS --help main.txt)
set(EXPECT_STDERR_REGEX "^$")
