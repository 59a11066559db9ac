# An encoding the option does not know is a usage error.
set(ARGS --input-encoding koi8-r main.txt)
set(EXPECT_EXIT 2)
