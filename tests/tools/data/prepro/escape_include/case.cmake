# Names that leave their root are reported like missing resources.
set(ARGS src/main.txt --deps @WORK@/deps)
set(EXPECT_EXIT 1)
