# --input-encoding windows-1252: 0x80..0x9F as the code page has them, the
# five bytes it leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) as the C1
# controls of their value, the rest as ISO-8859-1; included files alike.
set(ARGS --input-encoding windows-1252 main.txt -o @WORK@/out)
