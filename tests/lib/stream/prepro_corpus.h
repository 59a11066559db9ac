// The first bytes of a benchmark corpus (../shared/bench/gen_corpus.py):
// real volumes of text, macros and conditionals, generated reproducibly.
// Empty when python3 or the generator is not there; tests then skip.
#ifndef VTR_TESTS_PREPRO_CORPUS_H
#define VTR_TESTS_PREPRO_CORPUS_H

#include <cstdio>
#include <string>

#ifndef VTR_TEST_SOURCE_DIR
#define VTR_TEST_SOURCE_DIR ".."
#endif

inline std::string PreproCorpusPrefix(const char* kind, size_t prefixBytes = 200 * 1024) {
  const std::string command = std::string("python3 \"") + VTR_TEST_SOURCE_DIR + "/../shared/bench/gen_corpus.py\" " +
                              kind + " 1 /dev/stdout 2>/dev/null";
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
    pclose(pipe);
  }
  if (text.size() > prefixBytes) text.resize(prefixBytes);
  return text;
}

#endif
