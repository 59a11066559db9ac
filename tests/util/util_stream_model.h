// Drives a stream with a random mix of operations and checks every answer
// against a plain byte vector that does the same: single bytes through the
// windows, chunks through the virtual operations (small ones and ones that
// bypass a buffer), moves, cuts and the position queries in between.
#ifndef VTR_TESTS_UTIL_STREAM_MODEL_H
#define VTR_TESTS_UTIL_STREAM_MODEL_H

#include "util/util_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

struct StreamModelOptions {
  int OpCount = 600;
  // A chunk size that reaches past the stream's buffer, if it has one.
  int LargeChunk = 70000;
  bool CanTruncate = true;
};

// Runs the mix on stream, which must start empty, and leaves in model what
// the stream should hold, so that the caller can compare the stored bytes.
inline void RunStreamModel(vtr_CUtilStream& stream, uint32_t seed, const StreamModelOptions& options,
                           std::vector<unsigned char>& model) {
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  model.clear();
  int64_t pos = 0;
  auto chunkSize = [&]() {
    const int sizes[] = {1, 2, 7, 255, 256, 257, 4000};
    unsigned pick = rng() % 16;
    if (pick == 0) return options.LargeChunk;
    return sizes[pick % 7];
  };
  for (int op = 0; op < options.OpCount; ++op) {
    SCOPED_TRACE(testing::Message() << "op " << op << " pos " << pos << " size " << model.size());
    switch (rng() % 9) {
      case 0:
      case 1: {  // a run of single bytes
        int run = 1 + int(rng() % 300);
        for (int i = 0; i < run; ++i) {
          unsigned char b = static_cast<unsigned char>(rng());
          stream.WriteByte(b);
          if (pos < int64_t(model.size())) model[size_t(pos)] = b; else model.push_back(b);
          ++pos;
        }
        break;
      }
      case 2: {
        std::vector<unsigned char> chunk(static_cast<size_t>(chunkSize()));
        for (unsigned char& b : chunk) b = static_cast<unsigned char>(rng());
        stream.Write(int(chunk.size()), chunk.data());
        for (unsigned char b : chunk) {
          if (pos < int64_t(model.size())) model[size_t(pos)] = b; else model.push_back(b);
          ++pos;
        }
        break;
      }
      case 3: {
        int run = 1 + int(rng() % 300);
        for (int i = 0; i < run; ++i) {
          int expected = pos < int64_t(model.size()) ? model[size_t(pos)] : -1;
          ASSERT_EQ(expected, stream.ReadByte());
          if (expected >= 0) ++pos;
        }
        break;
      }
      case 4: {
        int n = chunkSize();
        std::vector<unsigned char> got(static_cast<size_t>(n));
        int64_t rest = int64_t(model.size()) - pos;
        int expected = rest < n ? int(rest) : n;
        ASSERT_EQ(expected, stream.ReadPartial(n, got.data()));
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + expected, model.begin() + pos));
        pos += expected;
        break;
      }
      case 5:
      case 6: {
        pos = int64_t(rng() % (model.size() + 1));
        stream.SetPos(pos);
        break;
      }
      case 7: {
        EXPECT_THROW(stream.SetPos(int64_t(model.size()) + 1), vtr_CUtilStreamError);
        EXPECT_THROW(stream.SetPos(-1), vtr_CUtilStreamError);
        break;
      }
      case 8: {
        if (options.CanTruncate && rng() % 4 == 0) {
          stream.Truncate();
          model.resize(size_t(pos));
        }
        break;
      }
    }
    ASSERT_EQ(pos, stream.GetPos());
    ASSERT_EQ(int64_t(model.size()), stream.GetSize());
    ASSERT_EQ(int64_t(model.size()) - pos, stream.GetRest());
    ASSERT_EQ(pos == int64_t(model.size()), stream.IsEnd());
  }
}

#endif
