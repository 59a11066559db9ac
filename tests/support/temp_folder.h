// A fresh, empty folder of the system's temporary folder for a test, removed
// with everything in it when the object goes.
#ifndef VTR_TESTS_SUPPORT_TEMP_FOLDER_H
#define VTR_TESTS_SUPPORT_TEMP_FOLDER_H

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

class vtr_CTestTempFolder {
 public:
  // prefix starts the folder's name, so that a folder left behind by a
  // killed run names the test that made it.
  explicit vtr_CTestTempFolder(const char* prefix) {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device random;
    for (int attempt = 0; attempt < 100 && Path.empty(); ++attempt) {
      std::filesystem::path candidate = base / (prefix + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) Path = candidate;
    }
    if (Path.empty()) throw std::runtime_error("no temporary folder could be made");
  }
  vtr_CTestTempFolder(const vtr_CTestTempFolder&) = delete;
  vtr_CTestTempFolder& operator=(const vtr_CTestTempFolder&) = delete;
  ~vtr_CTestTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }

  const std::filesystem::path& Get() const { return Path; }
  // The UTF-8 path of name inside the folder.
  std::string PathOf(const char* name) const { return (Path / name).u8string(); }

 private:
  std::filesystem::path Path;
};

#endif
