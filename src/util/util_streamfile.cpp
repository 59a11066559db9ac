// 64-bit file offsets on 32-bit POSIX systems; must precede every include.
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64
#endif

#include "util/util_streamfile.h"

#include "util/util_strbuf.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "util/util_winpath.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

// ============================================================================
// Operating-system layer: the only system calls of the libraries
// ============================================================================

namespace {

#ifdef _WIN32
// Not inherited by child processes, like O_CLOEXEC on POSIX systems.
constexpr int OpenReadFlags = _O_RDONLY | _O_BINARY | _O_NOINHERIT;
constexpr int OpenWriteFlags = _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT;
constexpr int OpenReadWriteFlags = _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT;
constexpr int OpenTempFlags = _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT;
typedef struct _stat64 OsStat;

// Paths are UTF-8 inside the libraries; Windows takes them as UTF-16
// through its wide calls (see vtr_CUtilWinPath).
typedef vtr_CUtilWinPath WidePath;

inline int OsOpen(const char* path, int flags) {
  WidePath wide(path);
  if (wide.Get() == nullptr) {
    errno = *path == '\0' ? ENOENT : EILSEQ;
    return -1;
  }
  return _wopen(wide.Get(), flags, _S_IREAD | _S_IWRITE);
}
inline int OsOpenPrivate(const char* path, int flags) { return OsOpen(path, flags); }
inline int OsFstat(int fd, OsStat* st) { return _fstat64(fd, st); }
inline int OsStatPath(const char* path, OsStat* st) {
  WidePath wide(path);
  return wide.Get() != nullptr ? _wstat64(wide.Get(), st) : -1;
}
inline bool OsIsRegular(const OsStat& st) { return (st.st_mode & _S_IFREG) != 0; }
inline bool OsIsDir(const OsStat& st) { return (st.st_mode & _S_IFDIR) != 0; }
inline int OsClose(int fd) { return _close(fd); }
inline int OsTruncate(int fd, int64_t size) { return _chsize_s(fd, size) == 0 ? 0 : -1; }
inline long long OsProcessId() { return static_cast<long long>(GetCurrentProcessId()); }
// The C runtime has no positioned read or write: seek, then transfer. The
// stream is used by one thread at a time, so nothing moves in between.
int64_t OsRead(int fd, bool seekable, int64_t offset, unsigned char* dest, int count) {
  if (seekable && _lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  return _read(fd, dest, unsigned(count));
}
int64_t OsWrite(int fd, bool seekable, int64_t offset, const unsigned char* src, int count) {
  if (seekable && _lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  int n = _write(fd, src, unsigned(count));
  // A pipe whose reader went away: the C runtime says EINVAL, the system
  // says what happened.
  if (n < 0 && (_doserrno == ERROR_NO_DATA || _doserrno == ERROR_BROKEN_PIPE || _doserrno == ERROR_PIPE_NOT_CONNECTED))
    errno = EPIPE;
  return n;
}
#else
#ifdef O_CLOEXEC
constexpr int OpenCloseOnExec = O_CLOEXEC;
#else
constexpr int OpenCloseOnExec = 0;
#endif
constexpr int OpenReadFlags = O_RDONLY | OpenCloseOnExec;
constexpr int OpenWriteFlags = O_WRONLY | O_CREAT | O_TRUNC | OpenCloseOnExec;
constexpr int OpenReadWriteFlags = O_RDWR | O_CREAT | OpenCloseOnExec;
constexpr int OpenTempFlags = O_RDWR | O_CREAT | O_EXCL | OpenCloseOnExec;
typedef struct stat OsStat;
// 0666 before the umask: a file made here gets the permissions the user
// expects of any new file (a temporary that is renamed into place too).
inline int OsOpen(const char* path, int flags) { return ::open(path, flags, 0666); }
// Readable and writable by the owner alone, whatever the umask.
inline int OsOpenPrivate(const char* path, int flags) { return ::open(path, flags, 0600); }
inline int OsFstat(int fd, OsStat* st) { return ::fstat(fd, st); }
inline int OsStatPath(const char* path, OsStat* st) { return ::stat(path, st); }
inline bool OsIsRegular(const OsStat& st) { return S_ISREG(st.st_mode); }
inline bool OsIsDir(const OsStat& st) { return S_ISDIR(st.st_mode); }
inline int OsClose(int fd) { return ::close(fd); }
inline int OsTruncate(int fd, int64_t size) { return ::ftruncate(fd, off_t(size)); }
inline long long OsProcessId() { return static_cast<long long>(::getpid()); }
// Files are read and written at explicit offsets, so the descriptor's own
// offset never has to follow the stream's position; pipes and terminals go
// in order.
int64_t OsRead(int fd, bool seekable, int64_t offset, unsigned char* dest, int count) {
  return seekable ? ::pread(fd, dest, std::size_t(count), off_t(offset)) : ::read(fd, dest, std::size_t(count));
}
int64_t OsWrite(int fd, bool seekable, int64_t offset, const unsigned char* src, int count) {
  return seekable ? ::pwrite(fd, src, std::size_t(count), off_t(offset)) : ::write(fd, src, std::size_t(count));
}
#endif

constexpr int StdInHandle = 0;
constexpr int StdOutHandle = 1;
constexpr int StdErrHandle = 2;
constexpr int ErrorTextMax = 256;
// Unique names are drawn this many times before OpenTempBeside gives up;
// a clash needs another process to have made the very same name.
constexpr int TempAttemptsMax = 64;

#ifndef _WIN32
// The two forms of strerror_r: the XSI one returns a status, the GNU one the
// text (which may or may not be the buffer). Overloads pick the one at hand;
// the other is never called.
[[maybe_unused]] inline const char* ErrorTextFrom(int status, const char* buf) {
  return status == 0 ? buf : "unknown error";
}
[[maybe_unused]] inline const char* ErrorTextFrom(const char* text, const char*) { return text; }
#endif

vtr_CUtilStr OsErrorText(int err) {
  char buf[ErrorTextMax];
  buf[0] = '\0';
#ifdef _WIN32
  if (strerror_s(buf, sizeof buf, err) != 0) return vtr_CUtilStr("unknown error");
  return vtr_CUtilStr(buf);
#else
  return vtr_CUtilStr(ErrorTextFrom(::strerror_r(err, buf, sizeof buf), buf));
#endif
}

// A system call that reports no error number still failed; EIO stands in.
inline int LastError() { return errno != 0 ? errno : EIO; }

// Reads until count bytes arrived or the medium reports its end. Returns the
// bytes read, or -1 with err set.
int ReadFully(int fd, bool seekable, int64_t offset, unsigned char* dest, int count, int& err) {
  int done = 0;
  while (done < count) {
    errno = 0;
    int64_t n = OsRead(fd, seekable, offset + done, dest + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = LastError();
      return -1;
    }
    if (n == 0) break;
    done += int(n);
  }
  return done;
}

// One read of up to count bytes, for filling the buffer: a pipe gives what
// it has instead of making the reader wait for a full buffer.
int ReadOnce(int fd, bool seekable, int64_t offset, unsigned char* dest, int count, int& err) {
  for (;;) {
    errno = 0;
    int64_t n = OsRead(fd, seekable, offset, dest, count);
    if (n >= 0) return int(n);
    if (errno != EINTR) {
      err = LastError();
      return -1;
    }
  }
}

// Writes all count bytes; returns 0 or the error number. A write that takes
// nothing (short writes are normal for pipes, but no progress at all is not)
// counts as a failure, so a medium that stops accepting bytes cannot spin
// here or lose them quietly.
int WriteFully(int fd, bool seekable, int64_t offset, const unsigned char* src, int count) {
  int done = 0;
  while (done < count) {
    errno = 0;
    int64_t n = OsWrite(fd, seekable, offset + done, src + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) return EIO;
    done += int(n);
  }
  return 0;
}

// Closes a handle that no stream has taken over yet, on every path.
class HandleGuard {
 public:
  explicit HandleGuard(int handle) noexcept : Handle(handle) {}
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  ~HandleGuard() {
    if (Handle >= 0) OsClose(Handle);
  }
  void Release() noexcept { Handle = -1; }

 private:
  int Handle;
};

[[noreturn]] void ThrowOpenFailed(const vtr_CUtilStr& path, int err) {
  throw vtr_UtilStreamErrorOf("util/stream/util_streamfile.open_failed", "Cannot open file \"[1]\": [2]. ", path,
                              OsErrorText(err));
}


// Set once by a test or a benchmark before the streams it compares are
// written; relaxed, since a stream reads it only to shape its next piece.
std::atomic<bool> WriteGathering{true};

}  // namespace

void vtr_CUtilStreamFile::SetWriteGathering(bool on) noexcept { WriteGathering.store(on, std::memory_order_relaxed); }

bool vtr_CUtilStreamFile::IsWriteGathering() noexcept { return WriteGathering.load(std::memory_order_relaxed); }

// ============================================================================
// Opening and closing
// ============================================================================

namespace {

// The buffer a file stream takes (vtr_CUtilStreamFile::BufferSize says when
// it is smaller).
int CapacityFor(bool canWrite, bool seekable, int64_t size) noexcept {
  constexpr int64_t Page = 4096;
  if (canWrite || !seekable || size < 0 || size >= vtr_CUtilStreamFile::BufferSize) return vtr_CUtilStreamFile::BufferSize;
  return int((size / Page + 1) * Page);
}

}  // namespace

vtr_CUtilStreamFile::vtr_CUtilStreamFile(const vtr_CUtilStr& name, int handle, Access access, int64_t size)
    : Name(name),
      Handle(handle),
      Rights(access),
      Valid(true),
      Closed(false),
      Dir(Mode::Read),
      Capacity(CapacityFor(access.CanWrite, access.Seekable, size)),
      Buffer(vtr_CUtilOwnArray<unsigned char>::New(std::size_t(Capacity))),
      Base(0),
      Size(size) {
  GetCur = GetEnd = Buffer.Get();
}

vtr_CUtilStreamFile* vtr_CUtilStreamFile::FromHandle(const vtr_CUtilStr& path, int handle, bool canRead,
                                                     bool canWrite) {
  HandleGuard guard(handle);
  OsStat st;
  if (OsFstat(handle, &st) != 0) ThrowOpenFailed(path, LastError());
  // Opening a folder for reading succeeds on some systems; its reads would
  // fail only later, far from the cause.
  if (OsIsDir(st)) ThrowOpenFailed(path, EISDIR);
  bool seekable = OsIsRegular(st);
  Access access = {canRead, canWrite, seekable, true};
  vtr_CUtilStreamFile* stream = new vtr_CUtilStreamFile(path, handle, access, seekable ? int64_t(st.st_size) : 0);
  guard.Release();
  return stream;
}

vtr_CUtilStreamFile* vtr_CUtilStreamFile::OpenPath(const vtr_CUtilStr& path, int flags, bool canRead,
                                                   bool canWrite) {
  int handle;
  do {
    errno = 0;
    handle = OsOpen(path.GetCharsOrEmpty(), flags);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) ThrowOpenFailed(path, LastError());
  return FromHandle(path, handle, canRead, canWrite);
}

vtr_CUtilStreamFile* vtr_CUtilStreamFile::OpenRead(const vtr_CUtilStr& path) {
  return OpenPath(path, OpenReadFlags, true, false);
}

vtr_CUtilStreamFile* vtr_CUtilStreamFile::OpenWrite(const vtr_CUtilStr& path) {
  return OpenPath(path, OpenWriteFlags, false, true);
}

vtr_CUtilStreamFile* vtr_CUtilStreamFile::OpenReadWrite(const vtr_CUtilStr& path) {
  return OpenPath(path, OpenReadWriteFlags, true, true);
}

vtr_CUtilStreamFile* vtr_CUtilStreamFile::OpenStd(const char* name, int handle, bool canRead) {
#ifdef _WIN32
  _setmode(handle, _O_BINARY);
#endif
  Access access = {canRead, !canRead, false, false};
  return new vtr_CUtilStreamFile(vtr_CUtilStr(name), handle, access, 0);
}

vtr_CUtilStreamFile* vtr_CUtilStreamFile::OpenStdIn() { return OpenStd("(stdin)", StdInHandle, true); }

vtr_CUtilStreamFile* vtr_CUtilStreamFile::OpenStdIn(const vtr_CUtilStr& name) {
  return OpenStd(name.GetCharsOrEmpty(), StdInHandle, true);
}

vtr_CUtilStreamFile* vtr_CUtilStreamFile::OpenStdOut() { return OpenStd("(stdout)", StdOutHandle, false); }

vtr_CUtilStreamFile* vtr_CUtilStreamFile::OpenStdErr() { return OpenStd("(stderr)", StdErrHandle, false); }

vtr_CUtilStreamFile::~vtr_CUtilStreamFile() {
  if (Closed) return;
  // Best effort: a destructor cannot report, so the failure is dropped here;
  // callers who must know call Close first.
  if (Valid && Dir == Mode::Write) WriteBufferedNoThrow();
  CloseHandleNoThrow();
}

int vtr_CUtilStreamFile::CloseHandleNoThrow() noexcept {
  if (!Rights.OwnsHandle || Handle < 0) return 0;
  int handle = Handle;
  Handle = -1;
  errno = 0;
  // After EINTR the descriptor is gone all the same (retrying could close a
  // descriptor that another part of the process has opened since).
  if (OsClose(handle) != 0 && errno != EINTR) return LastError();
  return 0;
}

void vtr_CUtilStreamFile::Close() {
  if (Closed) return;
  int writeError = Valid && Dir == Mode::Write ? WriteBufferedNoThrow() : 0;
  int closeError = CloseHandleNoThrow();
  Closed = true;
  CloseWindows();
  Buffer.Reset();
  if (writeError != 0) FailWith("util/stream/util_streamfile.write_failed", "Stream \"[1]\": Write failed: [2]. ",
                                writeError);
  if (closeError != 0) FailWith("util/stream/util_streamfile.close_failed", "Stream \"[1]\": Close failed: [2]. ",
                                closeError);
  Valid = false;
}

// ============================================================================
// Buffer and windows
// ============================================================================

void vtr_CUtilStreamFile::CloseWindows() noexcept {
  GetCur = GetEnd = nullptr;
  PutCur = PutEnd = nullptr;
}

int64_t vtr_CUtilStreamFile::CurPos() const noexcept {
  if (Dir == Mode::Read) return GetCur != nullptr ? Base + (GetCur - Buffer.Get()) : Base;
  return PutCur != nullptr ? Base + (PutCur - Buffer.Get()) : Base;
}

void vtr_CUtilStreamFile::EnterWrite() noexcept {
  // Bytes read ahead are simply dropped: the file still holds them.
  Base = CurPos();
  GetCur = GetEnd = nullptr;
  PutCur = Buffer.Get();
  PutEnd = PutWindowEnd();
  Dir = Mode::Write;
}

void vtr_CUtilStreamFile::EnterRead() {
  if (Dir == Mode::Read) return;
  WriteBuffered();
  PutCur = PutEnd = nullptr;
  GetCur = GetEnd = Buffer.Get();
  Dir = Mode::Read;
}

int vtr_CUtilStreamFile::WriteBufferedNoThrow() noexcept {
  if (PutCur == nullptr) return 0;
  int count = int(PutCur - Buffer.Get());
  if (count == 0) return 0;
  int err = WriteFully(Handle, Rights.Seekable, Base, Buffer.Get(), count);
  if (err != 0) return err;
  Base += count;
  if (Size < Base) Size = Base;
  PutCur = Buffer.Get();
  PutEnd = PutWindowEnd();
  return 0;
}

unsigned char* vtr_CUtilStreamFile::PutWindowEnd() const noexcept {
  if (!Rights.Seekable || !IsWriteGathering()) return Buffer.Get() + BufferSize;
  return Buffer.Get() + (BufferSize - int(Base % BufferSize));
}

void vtr_CUtilStreamFile::WriteGathered(int count, const unsigned char* src) {
  int done = 0;
  for (;;) {
    const int room = int(PutEnd - PutCur);
    const int rest = count - done;
    if (rest <= room) {
      std::memcpy(PutCur, src + done, std::size_t(rest));
      PutCur += rest;
      return;
    }
    if (PutCur == Buffer.Get() && room == BufferSize) {
      // An empty window of a whole piece: whole pieces go straight out of
      // the caller's bytes, since copying them through the buffer would
      // only cost time; the position stays at a piece boundary.
      const int whole = rest / BufferSize * BufferSize;
      int err = WriteFully(Handle, Rights.Seekable, Base, src + done, whole);
      if (err != 0) FailWith("util/stream/util_streamfile.write_failed", "Stream \"[1]\": Write failed: [2]. ", err);
      Base += whole;
      if (Size < Base) Size = Base;
      done += whole;
      continue;
    }
    // Top the window up and write it: the position is then at a piece
    // boundary (on a pipe, a piece further).
    std::memcpy(PutCur, src + done, std::size_t(room));
    PutCur += room;
    done += room;
    WriteBuffered();
  }
}

void vtr_CUtilStreamFile::WriteBuffered() {
  int err = WriteBufferedNoThrow();
  if (err != 0) FailWith("util/stream/util_streamfile.write_failed", "Stream \"[1]\": Write failed: [2]. ", err);
}

int vtr_CUtilStreamFile::Fill() {
  Base = CurPos();
  int err = 0;
  int n = ReadOnce(Handle, Rights.Seekable, Base, Buffer.Get(), Capacity, err);
  if (n < 0) FailWith("util/stream/util_streamfile.read_failed", "Stream \"[1]\": Read failed: [2]. ", err);
  GetCur = Buffer.Get();
  GetEnd = Buffer.Get() + n;
  // The end came early: the file shrank behind the stream's back. Believe
  // the medium, so that IsEnd and the reads agree.
  if (n == 0 && Rights.Seekable && Size > Base) Size = Base;
  if (Size < Base + n) Size = Base + n;
  return n;
}

void vtr_CUtilStreamFile::Require() {
  if (Closed)
    throw vtr_UtilStreamErrorOf("util/stream/util_streamfile.closed", "Stream \"[1]\" is closed. ", Name,
                                vtr_CUtilStr());
  if (!Valid) ErrorInvalid();
}

void vtr_CUtilStreamFile::RequireReadable() {
  Require();
  if (!Rights.CanRead)
    throw vtr_UtilStreamErrorOf("util/stream/util_streamfile.not_readable", "Stream \"[1]\" is not open for reading. ",
                                Name, vtr_CUtilStr());
}

void vtr_CUtilStreamFile::RequireWritable() {
  Require();
  if (!Rights.CanWrite)
    throw vtr_UtilStreamErrorOf("util/stream/util_streamfile.not_writable", "Stream \"[1]\" is not open for writing. ",
                                Name, vtr_CUtilStr());
}

void vtr_CUtilStreamFile::FailWith(const char* code, const char* text, int err) {
  Valid = false;
  CloseWindows();
  throw vtr_UtilStreamErrorOf(code, text, Name, OsErrorText(err));
}

// ============================================================================
// Stream operations
// ============================================================================

vtr_CUtilStr vtr_CUtilStreamFile::GetName() { return Name; }

bool vtr_CUtilStreamFile::IsValid() { return Valid && !Closed; }

void vtr_CUtilStreamFile::Read(int count, unsigned char* dest) {
  int n = ReadPartial(count, dest);
  if (n < count) ErrorEndOfStream();
}

int vtr_CUtilStreamFile::ReadPartial(int count, unsigned char* dest) {
  RequireReadable();
  if (count <= 0) return 0;
  EnterRead();
  int done = 0;
  while (done < count) {
    int avail = int(GetEnd - GetCur);
    if (avail > 0) {
      int take = avail < count - done ? avail : count - done;
      std::memcpy(dest + done, GetCur, std::size_t(take));
      GetCur += take;
      done += take;
      continue;
    }
    int rest = count - done;
    if (rest >= Capacity) {
      // Straight into dest: copying through the buffer would only cost time.
      int64_t pos = CurPos();
      int err = 0;
      int n = ReadFully(Handle, Rights.Seekable, pos, dest + done, rest, err);
      if (n < 0) FailWith("util/stream/util_streamfile.read_failed", "Stream \"[1]\": Read failed: [2]. ", err);
      Base = pos + n;
      GetCur = GetEnd = Buffer.Get();
      if (n < rest && Rights.Seekable && Size > Base) Size = Base;
      if (Size < Base) Size = Base;
      done += n;
      break;
    }
    if (Fill() == 0) break;
  }
  return done;
}

void vtr_CUtilStreamFile::Write(int count, const unsigned char* src) { WritePartial(count, src); }

int vtr_CUtilStreamFile::WritePartial(int count, const unsigned char* src) {
  RequireWritable();
  if (count <= 0) return 0;
  if (Dir != Mode::Write) EnterWrite();
  if (count <= PutEnd - PutCur) {
    std::memcpy(PutCur, src, std::size_t(count));
    PutCur += count;
    return count;
  }
  if (IsWriteGathering()) {
    WriteGathered(count, src);
    return count;
  }
  WriteBuffered();
  if (count >= BufferSize) {
    int err = WriteFully(Handle, Rights.Seekable, Base, src, count);
    if (err != 0) FailWith("util/stream/util_streamfile.write_failed", "Stream \"[1]\": Write failed: [2]. ", err);
    Base += count;
    if (Size < Base) Size = Base;
    return count;
  }
  std::memcpy(PutCur, src, std::size_t(count));
  PutCur += count;
  return count;
}

unsigned char* vtr_CUtilStreamFile::ReservePut(int count) {
  RequireWritable();
  if (count <= 0 || count > BufferSize || !IsWriteGathering()) return nullptr;
  if (Dir != Mode::Write) EnterWrite();
  if (PutEnd - PutCur >= count) return PutCur;
  if (PutCur != PutEnd) return nullptr;
  // A full piece: Write would send it out before taking more.
  WriteBuffered();
  return PutEnd - PutCur >= count ? PutCur : nullptr;
}

int64_t vtr_CUtilStreamFile::GetPos() {
  Require();
  return CurPos();
}

void vtr_CUtilStreamFile::SetPos(int64_t pos) {
  Require();
  if (!Rights.Seekable) {
    if (pos == CurPos()) return;
    throw vtr_UtilStreamErrorOf("util/stream/util_streamfile.not_seekable",
                                "Stream \"[1]\": Cannot set the position, the stream is not seekable. ", Name,
                                vtr_CUtilStr());
  }
  if (pos < 0 || pos > GetSize()) {
    ErrorSetPosOutOfRange();
    return;
  }
  if (Dir == Mode::Write) {
    WriteBuffered();
    Base = pos;
    PutEnd = PutWindowEnd();
    return;
  }
  // A move within the bytes already read keeps them.
  int64_t filled = GetEnd - Buffer.Get();
  if (pos >= Base && pos <= Base + filled) {
    GetCur = Buffer.Get() + (pos - Base);
  } else {
    Base = pos;
    GetCur = GetEnd = Buffer.Get();
  }
}

int64_t vtr_CUtilStreamFile::GetSize() {
  Require();
  int64_t pos = CurPos();
  return Dir == Mode::Write && pos > Size ? pos : Size;
}

void vtr_CUtilStreamFile::Truncate() {
  Require();
  if (!Rights.Seekable || !Rights.CanWrite) {
    ErrorTruncate();
    return;
  }
  if (Dir == Mode::Write) WriteBuffered();
  int64_t pos = CurPos();
  errno = 0;
  if (OsTruncate(Handle, pos) != 0)
    FailWith("util/stream/util_streamfile.truncate_failed", "Stream \"[1]\": Truncate failed: [2]. ", LastError());
  Size = pos;
  if (Dir == Mode::Read) {
    Base = pos;
    GetCur = GetEnd = Buffer.Get();
  }
}

int64_t vtr_CUtilStreamFile::GetRest() { return GetSize() - GetPos(); }

bool vtr_CUtilStreamFile::IsEnd() {
  Require();
  if (Dir == Mode::Read && GetCur != GetEnd) return false;
  if (Rights.Seekable) return CurPos() >= GetSize();
  if (!Rights.CanRead) return true;
  // A pipe tells its end only by a read that returns nothing.
  return Fill() == 0;
}

void vtr_CUtilStreamFile::Flush() {
  Require();
  if (Dir == Mode::Write) WriteBuffered();
}

void vtr_CUtilStreamFile::ErrorInvalid() {
  throw vtr_UtilStreamErrorOf("util/stream/util_streamfile.invalid", "Stream \"[1]\" is invalid. ", Name,
                              vtr_CUtilStr());
}

void vtr_CUtilStreamFile::ErrorEndOfStream() {
  throw vtr_UtilStreamErrorOf("util/stream/util_streamfile.eos", "Stream \"[1]\": Read exceeds end of stream. ", Name,
                              vtr_CUtilStr());
}

void vtr_CUtilStreamFile::ErrorSetPosOutOfRange() {
  throw vtr_UtilStreamErrorOf("util/stream/util_streamfile.setpos_range", "Stream \"[1]\": SetPos out of range. ",
                              Name, vtr_CUtilStr());
}

void vtr_CUtilStreamFile::ErrorTruncate() {
  throw vtr_UtilStreamErrorOf("util/stream/util_streamfile.truncate", "Stream \"[1]\": Cannot truncate. ", Name,
                              vtr_CUtilStr());
}

// ============================================================================
// File-system queries
// ============================================================================

bool vtr_CUtilFileSys::ResolvePath(const vtr_CUtilStr& path, vtr_CUtilStr& resolved) {
  if (path.IsEmpty()) return false;
#ifdef _WIN32
  // The system resolves the links of an open file or folder (backup
  // semantics opens folders too).
  WidePath wide(path.GetChars());
  if (wide.Get() == nullptr) return false;
  vtr_CUtilWinHandle file(CreateFileW(wide.Get(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.IsOpen()) return false;
  vtr_CUtilOwnArray<wchar_t> finalPath;
  int length = 0;
  return vtr_CUtilWinPath::FinalPathOf(file.Get(), finalPath, length) &&
         vtr_CUtilWinPath::DisplayPathOf(finalPath.Get(), length, resolved);
#else
#ifdef PATH_MAX
  char buf[PATH_MAX];
#else
  char buf[4096];
#endif
  if (::realpath(path.GetChars(), buf) == nullptr) return false;
  resolved = vtr_CUtilStr(buf);
  return true;
#endif
}

bool vtr_CUtilFileSys::IsRegularFile(const vtr_CUtilStr& path) {
  OsStat st;
  return !path.IsEmpty() && OsStatPath(path.GetChars(), &st) == 0 && OsIsRegular(st);
}

bool vtr_CUtilFileSys::IsDirectory(const vtr_CUtilStr& path) {
  OsStat st;
  return !path.IsEmpty() && OsStatPath(path.GetChars(), &st) == 0 && OsIsDir(st);
}

bool vtr_CUtilFileSys::Rename(const vtr_CUtilStr& from, const vtr_CUtilStr& to) {
  if (from.IsEmpty() || to.IsEmpty()) return false;
#ifdef _WIN32
  WidePath wideFrom(from.GetChars()), wideTo(to.GetChars());
  return wideFrom.Get() != nullptr && wideTo.Get() != nullptr &&
         MoveFileExW(wideFrom.Get(), wideTo.Get(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.GetChars(), to.GetChars()) == 0;
#endif
}

bool vtr_CUtilFileSys::Remove(const vtr_CUtilStr& path) {
  if (path.IsEmpty()) return false;
#ifdef _WIN32
  // Files and folders have separate calls there.
  WidePath wide(path.GetChars());
  return wide.Get() != nullptr && (DeleteFileW(wide.Get()) != 0 || RemoveDirectoryW(wide.Get()) != 0);
#else
  return std::remove(path.GetChars()) == 0;
#endif
}

namespace {

// Where the last part of path begins.
int NameStartOf(const vtr_CUtilStr& path) {
  int start = path.GetLength();
  while (start > 0 && !vtr_CUtilFileSys::IsSeparator(path.GetChars()[start - 1])) --start;
#ifdef _WIN32
  // "C:name" is name in the current folder of drive C.
  if (start == 0 && path.GetLength() >= 2 && path.GetChars()[1] == ':') start = 2;
#endif
  return start;
}

// How many of the first count bytes of name make whole UTF-8 characters:
// a cut never splits one (a byte 10xxxxxx continues the one before it).
int CharBoundaryAtOrBefore(const char* name, int count) {
  while (count > 0 && (static_cast<unsigned char>(name[count]) & 0xC0) == 0x80) --count;
  return count;
}

// Gives a file just made by OpenTempBeside its attributes; best effort, as
// only a privileged process may give a file away, and a failure leaves the
// file private (created for its owner only) or with the creator's owner.
void ApplyTempAttrs(int handle, const vtr_CUtilFileSys::TempAttrs& attrs) {
#ifdef _WIN32
  (void)handle;
  (void)attrs;
#else
  if (attrs.Owner >= 0 || attrs.Group >= 0)
    (void)::fchown(handle, attrs.Owner >= 0 ? uid_t(attrs.Owner) : uid_t(-1),
                   attrs.Group >= 0 ? gid_t(attrs.Group) : gid_t(-1));
  // After the owner: giving a file away clears its set-id bits.
  if (attrs.Mode != vtr_CUtilFileSys::TempModeOfNewFile) (void)::fchmod(handle, mode_t(attrs.Mode & 07777));
#endif
}

}  // namespace

void vtr_CUtilFileSys::ThrowOpenFailed(const vtr_CUtilStr& path, int err) { ::ThrowOpenFailed(path, err); }

vtr_CUtilStreamFile* vtr_CUtilStreamFile::AdoptRegularFile(const vtr_CUtilStr& name, int handle) {
  HandleGuard guard(handle);
  OsStat st;
  if (OsFstat(handle, &st) != 0 || !OsIsRegular(st)) return nullptr;
#ifndef _WIN32
  // Opened without blocking so that a pipe in its place could not make the
  // opening wait; a regular file is read as any other.
  (void)::fcntl(handle, F_SETFL, 0);
#endif
  Access access = {true, false, true, true};
  vtr_CUtilStreamFile* stream = new vtr_CUtilStreamFile(name, handle, access, int64_t(st.st_size));
  guard.Release();
#ifndef _WIN32
  // Kept for the identity of what is read (vtr_CUtilFileFolder::IdentityOfOpened):
  // the status taken here costs no second query.
  Stamp& stamp = stream->Adopted;
  stamp.Known = true;
  stamp.Device = uint64_t(st.st_dev);
  stamp.Inode = uint64_t(st.st_ino);
  stamp.Size = uint64_t(st.st_size);
#if defined(__APPLE__)
  stamp.ModifiedNs = int64_t(st.st_mtimespec.tv_sec) * 1000000000 + int64_t(st.st_mtimespec.tv_nsec);
  stamp.ChangedNs = int64_t(st.st_ctimespec.tv_sec) * 1000000000 + int64_t(st.st_ctimespec.tv_nsec);
#else
  stamp.ModifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
  stamp.ChangedNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + int64_t(st.st_ctim.tv_nsec);
#endif
#endif
  return stream;
}

vtr_CUtilStreamFile* vtr_CUtilFileSys::OpenTempBeside(const vtr_CUtilStr& target, vtr_CUtilStr& tempPath) {
  vtr_CUtilStr name;
  TempAttrs attrs = {TempModeOfNewFile, -1, -1};
  return OpenTempBeside(target, name, attrs, tempPath);
}

vtr_CUtilStreamFile* vtr_CUtilFileSys::OpenTempBeside(const vtr_CUtilStr& target, const vtr_CUtilStr& streamName,
                                                      const TempAttrs& attrs, vtr_CUtilStr& tempPath) {
  // ".<stem>.tmp<unique>" in the target's folder: the same file system, so
  // the rename is atomic, and hidden where the system hides dot files. The
  // stem is the target's name cut short, so that a target whose name is as
  // long as the system allows still has a temporary beside it.
  const char* chars = target.GetCharsOrEmpty();
  int length = target.GetLength();
  int nameStart = NameStartOf(target);
  int stem = length - nameStart;
  if (stem > TempStemMax) stem = CharBoundaryAtOrBefore(chars + nameStart, TempStemMax);
  // Made for the owner alone when attributes follow, so that no other user
  // can open it before it has its final mode.
#ifdef _WIN32
  const bool privateFirst = false;
#else
  const bool privateFirst = attrs.Mode != TempModeOfNewFile;
#endif
  // Process, call count and clock: another process that draws the same name
  // at the same instant only costs a retry, since the file is made with
  // O_EXCL.
  static unsigned callCount = 0;
  uint64_t seed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  vtr_CUtilStrBuf name;
  int lastError = EEXIST;
  for (int attempt = 0; attempt < TempAttemptsMax; ++attempt) {
    uint64_t unique = (seed ^ (uint64_t(OsProcessId()) << 40)) + uint64_t(++callCount) * 0x9E3779B97F4A7C15ull;
    name.Clear();
    name.AppendChars(chars, nameStart);
    name.AppendChar('.');
    name.AppendChars(chars + nameStart, stem);
    name.AppendChars(".tmp");
    static const char hexDigits[] = "0123456789abcdef";
    for (int shift = 60; shift >= 0; shift -= 4) name.AppendChar(hexDigits[(unique >> shift) & 0xF]);
    vtr_CUtilStr path(name);
    errno = 0;
    int handle = privateFirst ? OsOpenPrivate(path.GetChars(), OpenTempFlags) : OsOpen(path.GetChars(), OpenTempFlags);
    if (handle >= 0) {
      ApplyTempAttrs(handle, attrs);
      vtr_CUtilStreamFile* stream =
          vtr_CUtilStreamFile::FromHandle(streamName.IsEmpty() ? path : streamName, handle, true, true);
      tempPath = path;
      return stream;
    }
    lastError = LastError();
    if (lastError != EEXIST && lastError != EINTR) ThrowOpenFailed(path, lastError);
  }
  ThrowOpenFailed(vtr_CUtilStr(name), lastError);
}
