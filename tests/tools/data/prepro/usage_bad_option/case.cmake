# An unknown option is a usage error; so is a bad --syntax value.
set(ARGS --frobnicate main.txt)
set(EXPECT_EXIT 2)
set(EXPECT_STDERR_REGEX "unknown option '--frobnicate'")
