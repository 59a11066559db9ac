/*
 * Keeps the whole stream in one heap array and lends parts of it to callers as a get or put
 * window, so single bytes move without a call into this code. While a window is open its cursor
 * holds the true position, and Pos and Size may lag behind. Each operation that needs them
 * therefore first folds the cursor back with Sync, works on the plain fields, and then reopens a
 * window with Open. Growth happens between those two steps, since it moves the array.
 */
#include "util/util_streammem.h"

#include "sys/sys_mem.h"

#include <cstring>
#include <new>

vtr_CUtilStreamMem::vtr_CUtilStreamMem(const vtr_CUtilStr& name)
    : Name(name), Data(nullptr), Size(0), Capacity(0), Pos(0), Mode(Window::Get), Valid(true) {
  Open(Window::Get);
}

vtr_CUtilStreamMem::vtr_CUtilStreamMem(const vtr_CUtilStr& name, const void* bytes, int64_t count)
    : vtr_CUtilStreamMem(name) {
  // The delegated constructor has finished by here, so the destructor still runs if Reserve
  // throws.
  if (count > 0) {
    Reserve(count);
    std::memcpy(Data, bytes, std::size_t(count));
    Size = count;
  }
  Open(Window::Get);
}

vtr_CUtilStreamMem::~vtr_CUtilStreamMem() { vtr_SysFreeArray(Data); }

// Only a put window can raise Size. A null cursor means no window was open, and Pos is already
// right.
void vtr_CUtilStreamMem::Sync() noexcept {
  if (Mode == Window::Get) {
    if (GetCur != nullptr) Pos = GetCur - Data;
  } else if (PutCur != nullptr) {
    Pos = PutCur - Data;
    if (Size < Pos) Size = Pos;
  }
  GetCur = GetEnd = nullptr;
  PutCur = PutEnd = nullptr;
}

void vtr_CUtilStreamMem::Open(Window window) noexcept {
  Mode = window;
  // Without an array both windows stay null and therefore empty.
  if (Data == nullptr) return;
  if (window == Window::Get) {
    GetCur = Data + Pos;
    GetEnd = Data + Size;
  } else {
    PutCur = Data + Pos;
    PutEnd = Data + Capacity;
  }
}

// Call with the window closed: the array moves, and only Size bytes are copied. Doubling starts at
// 256, so a request for 1000 gives 1024. The old array is freed only after the new one exists, so
// a failed allocation loses nothing.
void vtr_CUtilStreamMem::Reserve(int64_t capacity) {
  if (capacity <= Capacity) return;
  int64_t grown = Capacity < 256 ? 256 : Capacity;
  while (grown < capacity) grown *= 2;
  if (uint64_t(grown) > SIZE_MAX) throw std::bad_alloc();
  unsigned char* data = static_cast<unsigned char*>(vtr_SysAllocArray(std::size_t(grown)));
  if (Size > 0) std::memcpy(data, Data, std::size_t(Size));
  vtr_SysFreeArray(Data);
  Data = data;
  Capacity = grown;
}

vtr_CUtilStr vtr_CUtilStreamMem::GetName() { return Name; }
bool vtr_CUtilStreamMem::IsValid() { return Valid; }
void vtr_CUtilStreamMem::Close() {}
void vtr_CUtilStreamMem::Flush() {}

void vtr_CUtilStreamMem::Read(int count, unsigned char* dest) {
  int n = ReadPartial(count, dest);
  if (n < count) ErrorEndOfStream();
}

void vtr_CUtilStreamMem::Write(int count, const unsigned char* src) { WritePartial(count, src); }

int vtr_CUtilStreamMem::ReadPartial(int count, unsigned char* dest) {
  Sync();
  int64_t rest = Size - Pos;
  // With Size 10 and Pos 7, a request for 5 yields 3; Read then throws, with those 3 bytes already
  // taken.
  int n = count <= 0 ? 0 : (rest < count ? int(rest) : count);
  if (n > 0) std::memcpy(dest, Data + Pos, std::size_t(n));
  Pos += n;
  Open(Window::Get);
  return n;
}

int vtr_CUtilStreamMem::WritePartial(int count, const unsigned char* src) {
  Sync();
  if (count > 0) {
    Reserve(Pos + count);
    std::memcpy(Data + Pos, src, std::size_t(count));
    Pos += count;
    if (Size < Pos) Size = Pos;
  }
  Open(Window::Put);
  // Writing 256 bytes to an empty stream fills the array exactly; this step grows it to 512.
  if (PutCur == PutEnd) {
    // Keep room ahead so that the next single bytes go through the window.
    Sync();
    Reserve(Pos + 1);
    Open(Window::Put);
  }
  return count > 0 ? count : 0;
}

int64_t vtr_CUtilStreamMem::GetPos() {
  Window mode = Mode;
  Sync();
  Open(mode);
  return Pos;
}

void vtr_CUtilStreamMem::SetPos(int64_t pos) {
  Window mode = Mode;
  Sync();
  // Size itself is allowed, for appending. The window is reopened before the error, so the stream
  // stays usable at its old position.
  if (pos < 0 || pos > Size) {
    Open(mode);
    ErrorSetPosOutOfRange();
    return;
  }
  Pos = pos;
  Open(mode);
}

int64_t vtr_CUtilStreamMem::GetSize() {
  Window mode = Mode;
  Sync();
  Open(mode);
  return Size;
}

void vtr_CUtilStreamMem::Truncate() {
  Window mode = Mode;
  Sync();
  // Capacity is kept, so later writes reuse the space.
  Size = Pos;
  Open(mode);
}

int64_t vtr_CUtilStreamMem::GetRest() { return GetSize() - GetPos(); }

bool vtr_CUtilStreamMem::IsEnd() { return GetPos() >= GetSize(); }

const unsigned char* vtr_CUtilStreamMem::GetData() {
  Window mode = Mode;
  Sync();
  Open(mode);
  return Data;
}

void vtr_CUtilStreamMem::ErrorInvalid() {
  throw vtr_UtilStreamErrorOf("util/stream/util_streammem.invalid", "Stream \"[1]\" is invalid. ", Name,
                              vtr_CUtilStr());
}
void vtr_CUtilStreamMem::ErrorEndOfStream() {
  throw vtr_UtilStreamErrorOf("util/stream/util_streammem.eos", "Stream \"[1]\": Read exceeds end of stream. ", Name,
                              vtr_CUtilStr());
}
void vtr_CUtilStreamMem::ErrorSetPosOutOfRange() {
  throw vtr_UtilStreamErrorOf("util/stream/util_streammem.setpos_range", "Stream \"[1]\": SetPos out of range. ",
                              Name, vtr_CUtilStr());
}
void vtr_CUtilStreamMem::ErrorTruncate() {
  throw vtr_UtilStreamErrorOf("util/stream/util_streammem.truncate", "Stream \"[1]\": Cannot truncate. ", Name,
                              vtr_CUtilStr());
}
