// The first bytes of a benchmark corpus (bench/prepro_corpus.py): real
// volumes of text, macros and conditionals, generated reproducibly. Empty
// when python3 is not there; tests then skip.
#ifndef VTR_TESTS_PREPRO_CORPUS_H
#define VTR_TESTS_PREPRO_CORPUS_H

#include <cstdio>
#include <string>

#ifndef VTR_TEST_SOURCE_DIR
#define VTR_TEST_SOURCE_DIR ".."
#endif

// kind may be followed by the generator's options ("many-macros --defs 2000").
inline std::string PreproCorpusPrefix(const std::string& kind, size_t prefixBytes = 200 * 1024) {
  const size_t blank = kind.find(' ');
  const std::string options = blank == std::string::npos ? "" : kind.substr(blank);
  const std::string command = std::string("python3 \"") + VTR_TEST_SOURCE_DIR + "/bench/prepro_corpus.py\" " +
                              kind.substr(0, blank) + " 1 /dev/stdout" + options + " 2>/dev/null";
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
