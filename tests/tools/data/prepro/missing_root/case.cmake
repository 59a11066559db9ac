# A -I folder that does not exist is skipped, as build systems expect: it
# finds nothing, and the roots after it are still searched.
set(ARGS -I no_such_folder -I lib main.txt)
set(EXPECT_STDERR_REGEX "^$")
