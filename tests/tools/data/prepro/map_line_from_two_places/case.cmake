# An output line that holds text from two places maps to where its first
# character came from: the text before an include, before a comment over
# lines, before a comment that never closes (nothing maps to a line past
# the file's last).
set(ARGS main.txt -o @WORK@/out --map @WORK@/map)
