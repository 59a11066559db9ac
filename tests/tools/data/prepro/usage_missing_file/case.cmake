# A FILE that does not exist is an I/O error: exit 2 with a message naming it.
set(ARGS no_such_file.txt)
set(EXPECT_EXIT 2)
set(EXPECT_STDERR_REGEX "no_such_file.txt")
