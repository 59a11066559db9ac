# --map and --deps into /dev/stdout, where the output goes as well: the
# three follow one another on standard output (output, map, files opened),
# and the link /dev/stdout is written through, never replaced.
set(ARGS --map /dev/stdout --deps /dev/stdout main.txt)
set(SKIP_ON_WINDOWS "Windows has no /dev/stdout; output, map and dependency list all on standard output as - are tested by tool_output_test on every system")
