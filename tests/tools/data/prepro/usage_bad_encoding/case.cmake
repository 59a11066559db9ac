# An encoding the tool does not write is a usage error.
set(ARGS --encoding latin1 main.txt)
set(EXPECT_EXIT 2)
set(EXPECT_STDERR_REGEX "unknown encoding 'latin1'")
