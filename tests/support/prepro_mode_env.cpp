// Linked into every preprocessor test program: with VTR_PREPRO_REFERENCE set
// (and not "0") the whole program runs the preprocessor the plain way, so
// that CTest runs each behaviour table in both modes with the same
// expectations.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/stream/lib_stream_prepro.h"

namespace {

class PreproModeEnvironment final : public testing::Environment {
 public:
  void SetUp() override {
    const char* value = std::getenv("VTR_PREPRO_REFERENCE");
    if (value != nullptr && *value != '\0' && *value != '0') vtr_CLibStreamPrepro::SetAccelerated(false);
  }
};

testing::Environment* const Registered = testing::AddGlobalTestEnvironment(new PreproModeEnvironment);

}  // namespace
