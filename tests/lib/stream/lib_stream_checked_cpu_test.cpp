// The choice of the checked stream's kernels against what the operating
// system itself reports about the processor: the AVX2 kernels where it
// reports AVX2 (which it does only when it also saves the AVX registers),
// the scalar reference where it does not, on Linux and on Windows alike.
#include "lib/stream/checked_test_peer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using Peer = vtr_CLibStreamCheckedTestPeer;

// 1 when the system reports AVX2, 0 when it reports none, -1 when this
// system has no such report.
[[maybe_unused]] int SystemReportsAvx2() {
#if defined(_WIN32)
  // PF_AVX2_INSTRUCTIONS_AVAILABLE, by number for older headers.
  return IsProcessorFeaturePresent(40) ? 1 : 0;
#elif defined(__linux__)
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 5, "flags") != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    for (std::string flag; words >> flag;)
      if (flag == "avx2") return 1;
    return 0;
  }
  return -1;
#else
  return -1;
#endif
}

TEST(CheckedKernelChoice, FollowsWhatTheSystemReports) {
#if defined(VTR_FORCE_SCALAR)
  EXPECT_FALSE(Peer::UsesFast()) << "this build uses the scalar reference only";
#elif !defined(__x86_64__) || !(defined(__GNUC__) || defined(__clang__))
  EXPECT_FALSE(Peer::UsesFast()) << "this build has no AVX2 kernels";
#else
  int reported = SystemReportsAvx2();
  if (reported < 0) GTEST_SKIP() << "this system does not report the processor's features";
  EXPECT_EQ(reported == 1, Peer::HasFast());
  EXPECT_EQ(reported == 1, Peer::UsesFast());
#endif
}

}  // namespace
