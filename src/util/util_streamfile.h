// A buffered stream over an operating-system file, and the few file-system
// queries the libraries and tools need. This pair and util_filefolder (which
// opens files beneath a folder without leaving it) are the places that talk
// to the operating system.
//
// vtr_CUtilStreamFile keeps one buffer of BufferSize bytes, which it offers
// as the get window while reading and as the put window while writing, so
// ReadByte and WriteByte cost neither a system call nor a virtual call per
// byte. Reads of at least BufferSize bytes bypass the buffer. A stream may
// read and write in turn, with SetPos in between: the buffer holds either
// bytes read or bytes still to write, never both, so every operation sees
// the file as the stream's own writes left it.
//
// Writes are gathered into whole pieces: a write that does not fit tops the
// buffer up, so that a file written front to back goes out in pieces of
// BufferSize bytes at offsets that are multiples of BufferSize (the first
// piece after a SetPos or a Flush ends at the next such offset), whatever
// the sizes of the writes; whole pieces of a large write go out straight
// from the caller's bytes. Pieces that line up with the system's pages cost
// the system much less than the same bytes at odd offsets. The plain way,
// SetWriteGathering(false), writes out what the buffer holds whenever the
// next write does not fit and sends writes of BufferSize bytes or more
// straight through: the same bytes in the same file, in other pieces.
//
// Failures. Every failure of the medium (open, read, write, truncate, close)
// throws vtr_CUtilStreamError whose values are the stream's name (as the
// location and as "[1]") and the operating system's text as "[2]". A failed
// read, write or truncate also turns the stream invalid: from then on every
// operation but GetName, IsValid and Close throws the "invalid" message, so
// a lost byte can never pass unnoticed. A closed stream answers IsValid with
// false and throws the "closed" message from every operation but GetName,
// IsValid and a further Close, which does nothing.
//
// The stream assumes that nothing else writes the file while it is open; it
// learns the file's size when it opens it and follows its own writes.
#ifndef VTR_UTIL_STREAMFILE_H
#define VTR_UTIL_STREAMFILE_H

#include "util/util_array.h"
#include "util/util_stream.h"

class VTR_UTIL_API vtr_CUtilStreamFile final : public vtr_CUtilStream {
 public:
  // Size of the buffer, and the size from which reads and writes bypass it.
  // A stream that only reads a regular file smaller than that takes a
  // buffer of the file's size rounded up to a page: an inclusion of a small
  // file then frees no block large enough to make the allocator tidy its
  // whole free lists.
  static constexpr int BufferSize = 64 * 1024;

  // Whether writes are gathered into whole pieces (the default) or written
  // the plain way (above), for the whole process; for the tests and
  // benchmarks that hold one to the other. Takes effect at the next write.
  static void SetWriteGathering(bool on) noexcept;
  static bool IsWriteGathering() noexcept;

  // The factories return a new stream with a reference count of 0 (the
  // caller takes the first reference, with vtr_CUtilRef) or throw
  // vtr_CUtilStreamError "util/stream/util_streamfile.open_failed" naming
  // path and the operating system's reason. The stream's name is path.
  //
  // An existing file (not a folder), read only.
  static vtr_CUtilStreamFile* OpenRead(const vtr_CUtilStr& path);
  // Created, or cut to length 0 when it exists; write only.
  static vtr_CUtilStreamFile* OpenWrite(const vtr_CUtilStr& path);
  // Created when missing, kept when it exists; read and write, at 0.
  static vtr_CUtilStreamFile* OpenReadWrite(const vtr_CUtilStr& path);
  // The process's standard input, output and error, named "(stdin)",
  // "(stdout)" and "(stderr)".
  // They are not seekable, whatever they are connected to: SetPos throws
  // unless it names the current position, Truncate throws, and GetSize
  // counts the bytes that went through so far (for the input, those taken
  // from the system, so GetRest is what waits in the buffer). Close flushes
  // but leaves the descriptor open, since the process owns it.
  static vtr_CUtilStreamFile* OpenStdIn();
  // Standard input under another name, for a reader whose messages and
  // positions call it so (the preprocessor's "<stdin>").
  static vtr_CUtilStreamFile* OpenStdIn(const vtr_CUtilStr& name);
  static vtr_CUtilStreamFile* OpenStdOut();
  static vtr_CUtilStreamFile* OpenStdErr();
  // A read-only stream named name over handle, an open descriptor that it
  // takes over, when handle is a regular file; otherwise (a pipe, a
  // device, a folder, a descriptor that cannot be queried) null, with the
  // descriptor closed. The file is read in blocking mode, whatever handle
  // was opened with.
  static vtr_CUtilStreamFile* AdoptRegularFile(const vtr_CUtilStr& name, int handle);

  // What the status of a file adopted by AdoptRegularFile said when it was
  // taken over, before anything was read: its device, inode and size, and
  // the times of its last modification and status change in ns since 1970.
  // Known false elsewhere (other streams, Windows). ClockNs is what the
  // opener read, before it handed the descriptor over, from the clock
  // that stamps files (SetStampClock; 0: not read).
  struct Stamp {
    bool Known = false;
    uint64_t Device = 0;
    uint64_t Inode = 0;
    uint64_t Size = 0;
    int64_t ModifiedNs = 0;
    int64_t ChangedNs = 0;
    int64_t ClockNs = 0;
  };
  const Stamp& GetStamp() const noexcept { return Adopted; }
  void SetStampClock(int64_t clockNs) noexcept { Adopted.ClockNs = clockNs; }

  // Flushes what is buffered, best effort, and closes the file. It never
  // throws: a failure here is lost, so whoever needs to know that every byte
  // arrived calls Close (or Flush) first, which throw.
  ~vtr_CUtilStreamFile() override;

  vtr_CUtilStr GetName() override;
  // False once a failure turned the stream invalid, and after Close.
  bool IsValid() override;
  // Writes the buffer, then closes the file. A write failure still closes
  // the file and then throws "write_failed"; a failing close throws
  // "close_failed". A second Close does nothing.
  void Close() override;
  // Reads exactly count bytes; at the end, what there was is taken and
  // "eos" is thrown. A stream opened write only throws "not_readable".
  void Read(int count, unsigned char* dest) override;
  // Writes all count bytes (count <= 0 writes nothing). A stream opened
  // read only throws "not_writable". The bytes may wait in the buffer, so a
  // failure of the medium may surface only at a later write, Flush or Close.
  void Write(int count, const unsigned char* src) override;
  // Room for count bytes at the position, for a writer that makes its bytes
  // in place instead of copying them in (the checked stream seals a block
  // straight into it): where the room starts in the put window, or null,
  // and the bytes then go through Write. Null unless writes are gathered
  // (the plain way writes every byte through Write), unless count is 1 to
  // BufferSize, and when the put window holds bytes but too little room:
  // Write tops that piece up. A full window is written out first, as Write
  // would. CommitPut(count) then takes the count bytes made there as a
  // Write of them would; any other operation in between drops the room.
  // Throws as Write does.
  unsigned char* ReservePut(int count);
  void CommitPut(int count) noexcept { PutCur += count; }
  // Reads up to count bytes and returns how many; fewer only at the end (a
  // pipe is read until it delivers count bytes or reports its end).
  int ReadPartial(int count, unsigned char* dest) override;
  // The same as Write; returns count (0 for count <= 0).
  int WritePartial(int count, const unsigned char* src) override;
  int64_t GetPos() override;
  // Moves to pos, 0 to GetSize(); bytes waiting to be written go out first.
  // Outside the range throws "setpos_range"; on a stream that is not
  // seekable, any pos but the current one throws "not_seekable".
  void SetPos(int64_t pos) override;
  // The file's size, the bytes waiting in the buffer included.
  int64_t GetSize() override;
  // Cuts the file at the current position. Throws "truncate" on a stream
  // that is read only or not seekable, "truncate_failed" when the system
  // refuses (and the stream turns invalid).
  void Truncate() override;
  int64_t GetRest() override;
  // Whether no byte is left to read. On a file, GetPos() >= GetSize(); on a
  // pipe, answering may wait for the next bytes to arrive.
  bool IsEnd() override;
  // Hands the buffered bytes to the operating system. A write failure
  // (a short write, a full disk) throws "write_failed" and turns the stream
  // invalid.
  void Flush() override;
  void ErrorInvalid() override;
  void ErrorEndOfStream() override;
  void ErrorSetPosOutOfRange() override;
  void ErrorTruncate() override;

 private:
  enum class Mode { Read, Write };
  struct Access {
    bool CanRead;
    bool CanWrite;
    bool Seekable;
    bool OwnsHandle;
  };
  friend class vtr_CUtilFileSys;

  vtr_CUtilStreamFile(const vtr_CUtilStr& name, int handle, Access access, int64_t size);
  // Opens path with the system's open flags, or throws "open_failed".
  static vtr_CUtilStreamFile* OpenPath(const vtr_CUtilStr& path, int flags, bool canRead, bool canWrite);
  // A stream over one of the standard handles, in binary mode, read from
  // or written to; it never closes the handle.
  static vtr_CUtilStreamFile* OpenStd(const char* name, int handle, bool canRead);
  // A stream over the open handle, which it takes over (and closes when it
  // throws "open_failed", for a folder or a failing status query).
  static vtr_CUtilStreamFile* FromHandle(const vtr_CUtilStr& path, int handle, bool canRead, bool canWrite);

  // Throws the closed or invalid message when the stream cannot be used.
  void Require();
  void RequireReadable();
  void RequireWritable();
  // Marks the stream invalid, closes the windows and throws code with the
  // operating system's text for err.
  [[noreturn]] void FailWith(const char* code, const char* text, int err);

  int64_t CurPos() const noexcept;
  // Drops the read buffer and opens the empty put window at the position.
  void EnterWrite() noexcept;
  // Writes the put window's bytes out (throws on failure) and leaves an
  // empty read window at the position.
  void EnterRead();
  // Writes what the put window holds; the window stays open and empty.
  void WriteBuffered();
  // The end of an empty put window at the position: at the next multiple
  // of BufferSize on a seekable stream when writes are gathered, BufferSize
  // bytes on otherwise.
  unsigned char* PutWindowEnd() const noexcept;
  // Writes count bytes that do not fit into the put window, gathered into
  // whole pieces (see above).
  void WriteGathered(int count, const unsigned char* src);
  // The same without throwing: returns 0 or the system's error number.
  int WriteBufferedNoThrow() noexcept;
  // Refills the read buffer from the position; returns the bytes now there.
  int Fill();
  void CloseWindows() noexcept;
  int CloseHandleNoThrow() noexcept;

  vtr_CUtilStr Name;
  int Handle;
  Access Rights;
  bool Valid;
  bool Closed;
  Mode Dir;
  // Bytes at Buffer: BufferSize, or less for a small file that is only read.
  const int Capacity;
  vtr_CUtilOwnArray<unsigned char> Buffer;
  // File offset of Buffer[0]; the position is Base plus the window cursor's
  // distance from Buffer (0 when no window is open).
  int64_t Base;
  // Bytes of the file known to exist (the buffered writes not counted).
  int64_t Size;
  Stamp Adopted;
};

// File-system queries. Paths are 8-bit texts in the system's own form; on
// Windows they are UTF-8 (the file stream's names too), handed to the
// system's wide calls, and either slash separates folders.
class VTR_UTIL_API vtr_CUtilFileSys {
 public:
  // Whether c separates the parts of a path: '/', and on Windows '\\' too.
  static bool IsSeparator(char c) noexcept {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
  }
  // The absolute form of path with every symbolic link resolved; false
  // (resolved left alone) when path does not exist. On Windows it is the
  // system's final name of the file, with a drive letter (or \\server for
  // a share) and backslashes.
  static bool ResolvePath(const vtr_CUtilStr& path, vtr_CUtilStr& resolved);
  // Whether path names a regular file / a folder (links followed).
  static bool IsRegularFile(const vtr_CUtilStr& path);
  static bool IsDirectory(const vtr_CUtilStr& path);
  // Moves from to to, replacing an existing to atomically; false on failure.
  static bool Rename(const vtr_CUtilStr& from, const vtr_CUtilStr& to);
  // Removes a file (or an empty folder); false on failure.
  static bool Remove(const vtr_CUtilStr& path);
  // Creates a new file with a unique name in target's folder, open for
  // reading and writing, for a write-then-Rename over target. Sets tempPath
  // to its name and returns the stream (count 0); throws "open_failed"
  // naming the file it tried when no such file can be made. The caller removes the
  // file when it does not rename it.
  //
  // The name is "." and at most TempStemMax bytes of target's last part
  // (cut at a character boundary), ".tmp" and 16 hex digits: never more
  // than 57 bytes, so any target name the system takes has a temporary
  // beside it.
  static vtr_CUtilStreamFile* OpenTempBeside(const vtr_CUtilStr& target, vtr_CUtilStr& tempPath);
  // What a temporary takes over from the file it is to replace.
  struct TempAttrs {
    // Permission bits (0 to 07777), or TempModeOfNewFile: those of any new
    // file. Ignored where the system has none.
    unsigned Mode;
    // Owner and group ids to give the file (best effort: only a privileged
    // process may give a file away), or -1: the creator's.
    long long Owner;
    long long Group;
  };
  static constexpr unsigned TempModeOfNewFile = ~0u;
  // The same, with attrs applied from the moment the file exists, so that a
  // private output is never readable by others while it is written: the
  // file is created readable and writable by its owner only, then given its
  // owner, then its mode. The stream is named streamName, so that a failing
  // write names the file the user asked for rather than the temporary.
  static vtr_CUtilStreamFile* OpenTempBeside(const vtr_CUtilStr& target, const vtr_CUtilStr& streamName,
                                             const TempAttrs& attrs, vtr_CUtilStr& tempPath);
  static constexpr int TempStemMax = 32;
  // Throws "util/stream/util_streamfile.open_failed" naming path, with the
  // system's text for the error number err.
  [[noreturn]] static void ThrowOpenFailed(const vtr_CUtilStr& path, int err);
};

#endif
