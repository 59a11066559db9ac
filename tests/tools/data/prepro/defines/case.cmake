# -D NAME=BODY and -D NAME (empty body); both forms of the option.
set(ARGS -D X=one -DY main.txt)
