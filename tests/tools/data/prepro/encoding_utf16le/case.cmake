# --encoding utf16le, byte for byte: letters outside ASCII and one outside the
# Basic Multilingual Plane (a surrogate pair in UTF-16), in text and in a
# macro body. Both UTF-16 encodings write a byte order mark; utf8 none.
set(ARGS --encoding utf16le -o @WORK@/out main.txt)
