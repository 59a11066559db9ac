// The corpora of the preprocessor's benchmarks: generated at first use by
// the repository's own generator into a fresh temporary folder (removed by
// vtr_BenchPreproCorpusCleanUp), and kept in memory:
//   python3 <repo>/bench/prepro_corpus.py KIND SIZE_MIB FILE
#ifndef VTR_BENCH_PREPRO_BENCH_CORPUS_H
#define VTR_BENCH_PREPRO_BENCH_CORPUS_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

#ifndef VTR_BENCH_SOURCE_DIR
#define VTR_BENCH_SOURCE_DIR ".."
#endif

inline std::filesystem::path& vtr_BenchPreproCorpusFolder() {
  static std::filesystem::path folder;
  return folder;
}

// The corpus of kind and size; the program ends with a message when the
// generator cannot be run. kind may be followed by the generator's options
// ("many-macros --defs 10000").
inline const std::string& vtr_BenchPreproCorpus(const std::string& kind, int sizeMib) {
  static std::map<std::string, std::string> corpora;
  const std::string key = kind + std::to_string(sizeMib);
  auto it = corpora.find(key);
  if (it != corpora.end()) return it->second;
  std::filesystem::path& folder = vtr_BenchPreproCorpusFolder();
  if (folder.empty()) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    folder = std::filesystem::temp_directory_path() / ("vtr_prepro_bench_" + std::to_string(stamp));
    std::filesystem::create_directories(folder);
  }
  const std::string file = (folder / (key + ".txt")).string();
  const size_t blank = kind.find(' ');
  const std::string options = blank == std::string::npos ? "" : kind.substr(blank);
  const std::string command = std::string("python3 \"") + VTR_BENCH_SOURCE_DIR + "/bench/prepro_corpus.py\" " +
                              kind.substr(0, blank) + " " + std::to_string(sizeMib) + " \"" + file + "\"" + options;
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "cannot generate the corpus: %s\n", command.c_str());
    std::exit(1);
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return corpora[key] = text.str();
}

inline void vtr_BenchPreproCorpusCleanUp() {
  std::error_code ignored;
  if (!vtr_BenchPreproCorpusFolder().empty()) std::filesystem::remove_all(vtr_BenchPreproCorpusFolder(), ignored);
}

#endif
