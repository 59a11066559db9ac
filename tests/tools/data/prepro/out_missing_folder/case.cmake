# An output in a folder that does not exist is an I/O error that names the
# output (not its temporary file) and the system's reason.
set(ARGS -o @WORK@/no_folder/out main.txt)
set(EXPECT_EXIT 2)
set(EXPECT_STDERR_REGEX "Cannot open file \"[^\"]*/no_folder/out\": No such file or directory")
