// preprocessor implementation follows
