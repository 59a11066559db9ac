# A FILE that is a folder is an I/O error that says so.
set(ARGS sub)
set(EXPECT_EXIT 2)
set(EXPECT_STDERR_REGEX "cannot read 'sub': not a file")
