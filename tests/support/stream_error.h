// Expects a stream operation to fail with a given error code.
#ifndef VTR_TESTS_SUPPORT_STREAM_ERROR_H
#define VTR_TESTS_SUPPORT_STREAM_ERROR_H

#include "util/util_stream.h"

#include <gtest/gtest.h>

// Expects body to throw a vtr_CUtilStreamError with code; returns it, so that
// the caller can check its details.
template <class F>
vtr_CUtilStreamError ExpectStreamError(const char* code, F body) {
  try {
    body();
  } catch (const vtr_CUtilStreamError& e) {
    EXPECT_STREQ(code, e.GetCode().GetChars());
    return e;
  }
  ADD_FAILURE() << "nothing thrown, expected " << code;
  return vtr_CUtilStreamError();
}

#endif
