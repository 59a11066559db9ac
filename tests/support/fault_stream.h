// A fault-injecting stream for tests: a memory stream that fails at the N-th
// call made on it, in one of three ways, and records every call.
//
//   vtr_CUtilRef<vtr_CTestFaultStream> child(new vtr_CTestFaultStream(bytes));
//   child->FailAt(3, vtr_CTestFaultStream::Fault::Partial);
//   ... hand child to the code under test ...
//   child->GetCalls();  // what was called, in order, and which call failed
//
// Counted calls are the operations on the medium: Read, ReadPartial, Write,
// WritePartial, SetPos, GetPos, GetSize, Flush and Close, counted from 1.
// Queries that cannot fail on a real medium (GetName, IsValid, IsEnd,
// GetRest) are recorded but never fail and do not count. The faults:
// - Throw: the call throws a vtr_CUtilStreamError ("test/fault.failed")
//   and does nothing else;
// - Invalid: the call does nothing (a read leaves the destination filled
//   with FailFill, as a failing device would), returns as if it had worked,
//   and the stream answers IsValid false from then on;
// - Partial: a write stores only the first half of its bytes and then
//   throws, a torn write; every other call throws as with Throw.
// Only the one call fails; the stream works normally before and after (a
// medium whose fault passes), unless it turned invalid.
//
// The stream offers no windows, so every byte passes through a counted call.
#ifndef VTR_TESTS_SUPPORT_FAULT_STREAM_H
#define VTR_TESTS_SUPPORT_FAULT_STREAM_H

#include "util/util_streammem.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class vtr_CTestFaultStream : public vtr_CUtilStreamMem {
 public:
  enum class Fault { Throw, Invalid, Partial };
  static constexpr unsigned char FailFill = 0x5A;

  struct Call {
    std::string Op;
    int64_t Arg;   // count for reads and writes, position for SetPos, else 0
    bool Failed;   // this call was the injected fault
  };

  explicit vtr_CTestFaultStream(const std::vector<unsigned char>& bytes = std::vector<unsigned char>())
      : vtr_CUtilStreamMem(vtr_CUtilStr("fault"), bytes.data(), int64_t(bytes.size())) {
    NoWindow();
  }

  // The n-th counted call from now on (1 = the next) fails with fault; 0 never.
  void FailAt(int n, Fault fault) {
    FailCall = n > 0 ? CallCount + n : 0;
    Kind = fault;
  }
  int GetCallCount() const { return CallCount; }
  const std::vector<Call>& GetCalls() const { return Calls; }
  // The stored bytes, as a device would hold them after the calls so far.
  std::vector<unsigned char> GetBytes() {
    const unsigned char* data = GetData();
    std::vector<unsigned char> bytes(data, data + GetSize());
    NoWindow();
    return bytes;
  }
  static const char* FailCode() { return "test/fault.failed"; }

  vtr_CUtilStr GetName() override {
    Record("GetName", 0);
    return vtr_CUtilStreamMem::GetName();
  }
  bool IsValid() override {
    Record("IsValid", 0);
    return !TurnedInvalid;
  }
  // A memory stream has nothing to hand on or close: only the fault acts.
  void Close() override { Enter("Close", 0); }
  void Flush() override { Enter("Flush", 0); }
  void Read(int count, unsigned char* dest) override {
    if (Enter("Read", count)) {
      if (count > 0) std::memset(dest, FailFill, size_t(count));
      return;
    }
    // The memory stream's own Read would call ReadPartial through the
    // virtual table and count twice.
    int n = vtr_CUtilStreamMem::ReadPartial(count, dest);
    NoWindow();
    if (n < count) ErrorEndOfStream();
  }
  int ReadPartial(int count, unsigned char* dest) override {
    if (Enter("ReadPartial", count)) {
      if (count > 0) std::memset(dest, FailFill, size_t(count));
      return count;
    }
    int n = vtr_CUtilStreamMem::ReadPartial(count, dest);
    NoWindow();
    return n;
  }
  void Write(int count, const unsigned char* src) override { WritePartial(count, src); }
  int WritePartial(int count, const unsigned char* src) override {
    if (IsFailing() && Kind == Fault::Partial) {
      ++CallCount;
      Record("Write", count, true);
      vtr_CUtilStreamMem::WritePartial(count / 2, src);
      NoWindow();
      throw Error();
    }
    if (Enter("Write", count)) return count;
    int n = vtr_CUtilStreamMem::WritePartial(count, src);
    NoWindow();
    return n;
  }
  void SetPos(int64_t pos) override {
    if (Enter("SetPos", pos)) return;
    vtr_CUtilStreamMem::SetPos(pos);
    NoWindow();
  }
  int64_t GetPos() override {
    Enter("GetPos", 0);  // an invalid answer is still the position
    int64_t pos = vtr_CUtilStreamMem::GetPos();
    NoWindow();
    return pos;
  }
  int64_t GetSize() override {
    Enter("GetSize", 0);
    int64_t size = vtr_CUtilStreamMem::GetSize();
    NoWindow();
    return size;
  }
  bool IsEnd() override {
    Record("IsEnd", 0);
    bool end = vtr_CUtilStreamMem::GetPos() >= vtr_CUtilStreamMem::GetSize();
    NoWindow();
    return end;
  }
  int64_t GetRest() override {
    Record("GetRest", 0);
    int64_t rest = vtr_CUtilStreamMem::GetSize() - vtr_CUtilStreamMem::GetPos();
    NoWindow();
    return rest;
  }

 private:
  static vtr_CUtilStreamError Error() {
    return vtr_UtilStreamErrorOf(FailCode(), "Stream \"[1]\" failed. ", vtr_CUtilStr("fault"), vtr_CUtilStr());
  }
  // Whether the next counted call is the one that fails.
  bool IsFailing() const { return FailCall != 0 && CallCount + 1 == FailCall; }
  void Record(const char* op, int64_t arg, bool failed = false) { Calls.push_back({op, arg, failed}); }
  // Counts one call; throws for Throw and Partial at the failing call, and
  // returns true for Invalid there (the caller then skips the effect).
  bool Enter(const char* op, int64_t arg) {
    const bool failing = IsFailing();
    ++CallCount;
    Record(op, arg, failing);
    if (!failing) return false;
    if (Kind != Fault::Invalid) throw Error();
    TurnedInvalid = true;
    return true;
  }
  // The memory stream reopens its window after every call; nothing of it
  // has been used, so closing it again keeps the position exact and sends
  // the next byte through a counted call.
  void NoWindow() { GetCur = GetEnd = nullptr, PutCur = PutEnd = nullptr; }

  int CallCount = 0;
  int FailCall = 0;
  Fault Kind = Fault::Throw;
  bool TurnedInvalid = false;
  std::vector<Call> Calls;
};

#endif
