# Warnings: "warning:" after the location; the unclosed comment at its
# opening (in a body: at the use), the input that is not valid UTF-8 once
# per file, at its first bad byte, once the file is read; a line that counts
# them ends the run. They leave the exit status at 0. Each comes with the
# chain behind it, as a diagnostic does.
set(ARGS main.txt)
set(EXPECT_EXIT 0)
