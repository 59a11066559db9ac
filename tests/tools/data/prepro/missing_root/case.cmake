# A -I folder that does not exist is a usage error.
set(ARGS -I no_such_folder main.txt)
set(EXPECT_EXIT 2)
set(EXPECT_STDERR_REGEX "no_such_folder")
