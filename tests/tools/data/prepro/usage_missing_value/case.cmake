# An option without its value is a usage error that names the option.
set(ARGS main.txt -o)
set(EXPECT_EXIT 2)
set(EXPECT_STDERR_REGEX "option -o needs a value")
