# --syntax none: no directives, no comments, no continuation.
set(ARGS --syntax none main.txt)
