# Single overrides apply after --syntax, whatever the order on the line;
# an empty --block-comment switches block comments off.
set(ARGS --directive-char @ main.txt --line-comment @SEMI@ --block-comment @EMPTY@ @EMPTY@ --syntax c)
