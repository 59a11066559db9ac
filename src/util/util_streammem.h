// A growable stream in memory, over the system layer's array hooks.
//
// Reads and writes one byte at a time go through the stream's windows, so
// they cost no virtual call. The stream never turns invalid by itself;
// tests may switch it to invalid with SetValid to imitate a failing medium.
#ifndef VTR_UTIL_STREAMMEM_H
#define VTR_UTIL_STREAMMEM_H

#include "util/util_stream.h"

class VTR_UTIL_API vtr_CUtilStreamMem : public vtr_CUtilStream {
 public:
  // An empty stream named name, positioned at 0.
  explicit vtr_CUtilStreamMem(const vtr_CUtilStr& name = vtr_CUtilStr("memory"));
  // A stream holding a copy of count bytes, positioned at 0.
  vtr_CUtilStreamMem(const vtr_CUtilStr& name, const void* bytes, int64_t count);
  ~vtr_CUtilStreamMem() override;

  vtr_CUtilStr GetName() override;
  bool IsValid() override;
  void Close() override;
  void Read(int count, unsigned char* dest) override;
  void Write(int count, const unsigned char* src) override;
  int ReadPartial(int count, unsigned char* dest) override;
  int WritePartial(int count, const unsigned char* src) override;
  int64_t GetPos() override;
  void SetPos(int64_t pos) override;
  int64_t GetSize() override;
  void Truncate() override;
  int64_t GetRest() override;
  bool IsEnd() override;
  void Flush() override;
  void ErrorInvalid() override;
  void ErrorEndOfStream() override;
  void ErrorSetPosOutOfRange() override;
  void ErrorTruncate() override;

  // The stored bytes (GetSize() of them); valid until the next write.
  const unsigned char* GetData();
  void SetValid(bool valid) { Valid = valid; }

 private:
  enum class Window { Get, Put };
  // Takes the window's progress into Pos and Size and closes the window.
  void Sync() noexcept;
  void Open(Window window) noexcept;
  void Reserve(int64_t capacity);

  vtr_CUtilStr Name;
  unsigned char* Data;
  int64_t Size;
  int64_t Capacity;
  int64_t Pos;
  Window Mode;
  bool Valid;
};

#endif
