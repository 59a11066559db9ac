# -D twice for one name: both redefinition reports, the later body wins.
set(ARGS -D X=1 -D X=2 main.txt)
set(EXPECT_EXIT 1)
