# A conventional text: a directive on a source's first line (the main file
# and the included one) and blanks after the directive character.
set(ARGS main.txt --directive-on-first-line --blanks-after-directive-char)
