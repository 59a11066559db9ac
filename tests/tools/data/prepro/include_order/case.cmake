# Include names are looked up in FILE's folder, then in each -I root in order.
set(ARGS -I lib1 -I lib2 src/main.txt --map @WORK@/map --deps @WORK@/deps)
