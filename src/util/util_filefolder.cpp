// 64-bit file offsets on 32-bit POSIX systems; must precede every include.
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64
#endif

#include "util/util_filefolder.h"

#include "util/util_array.h"
#include "util/util_strbuf.h"

#include <cerrno>
#include <cstring>
#include <cwchar>

#ifdef _WIN32
#include "util/util_winpath.h"

#include <fcntl.h>
#include <io.h>
#else
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#else
#undef SYS_openat2
#endif
#endif
#endif

namespace {

// Whether the name's own ".." parts would climb above the place it starts
// from ("a/../.." does, "a/../b" does not), whatever links lie on the way.
bool ClimbsOut(const char* name, int length) {
  int depth = 0;
  for (int start = 0; start <= length;) {
    const char* slash = static_cast<const char*>(std::memchr(name + start, '/', size_t(length - start)));
    int end = slash != nullptr ? int(slash - name) : length;
    if (end - start == 2 && name[start] == '.' && name[start + 1] == '.') {
      if (--depth < 0) return true;
    } else if (end > start && !(end - start == 1 && name[start] == '.')) {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

#ifdef _WIN32

// Opening errors that mean "nothing of that name is there to read", as
// opposed to faults of the medium (no permission, no handle left), which
// are thrown. ERROR_CANT_RESOLVE_FILENAME: a loop of links.
bool IsAbsentError(DWORD err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME ||
         err == ERROR_DIRECTORY || err == ERROR_BAD_NETPATH || err == ERROR_BAD_PATHNAME ||
         err == ERROR_FILENAME_EXCED_RANGE || err == ERROR_CANT_RESOLVE_FILENAME || err == ERROR_INVALID_DRIVE ||
         err == ERROR_NOT_READY;
}

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens path for reading, links and junctions followed by the system; a
// folder opens too (backup semantics), to be refused by its attributes
// rather than fail with an error that reads like a fault.
HANDLE OpenForReading(const wchar_t* path) {
  return CreateFileW(path, GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Whether the open handle is a regular file: on a disk, not a folder, and
// not a reparse point the system left unresolved (a socket, a tag it does
// not know). A console, the null device and pipes are not on a disk.
bool IsRegularHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) != 0 &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Whether the final path inner lies strictly below the final path outer;
// names on Windows compare without regard to case.
bool IsBelow(const wchar_t* inner, int innerLength, const wchar_t* outer, int outerLength) {
  if (outerLength == 0 || innerLength <= outerLength) return false;
  if (CompareStringOrdinal(inner, outerLength, outer, outerLength, TRUE) != CSTR_EQUAL) return false;
  return outer[outerLength - 1] == L'\\' || inner[outerLength] == L'\\';
}

// A file opened for reading, with its final path as the system gives it
// and as people write it.
struct OpenedFile {
  vtr_CUtilWinHandle Handle;
  vtr_CUtilOwnArray<wchar_t> FinalPath;
  int FinalLength = 0;
  vtr_CUtilStr Real;
};
enum class Opened { Regular, Absent, Other };

// Opens path and judges what was opened: a regular file with a final path
// (opened set), nothing of that name, or something else. A fault of the
// medium throws "open_failed" naming streamName.
Opened OpenRegularFile(const wchar_t* path, const vtr_CUtilStr& streamName, OpenedFile& opened) {
  opened.Handle.Reset(OpenForReading(path));
  if (!opened.Handle.IsOpen()) {
    DWORD err = GetLastError();
    if (IsAbsentError(err)) return Opened::Absent;
    vtr_CUtilFileSys::ThrowOpenFailed(streamName, vtr_CUtilWinPath::ErrnoOf(err));
  }
  if (!IsRegularHandle(opened.Handle.Get()) ||
      !vtr_CUtilWinPath::FinalPathOf(opened.Handle.Get(), opened.FinalPath, opened.FinalLength) ||
      !vtr_CUtilWinPath::DisplayPathOf(opened.FinalPath.Get(), opened.FinalLength, opened.Real))
    return Opened::Other;
  return Opened::Regular;
}

// The stream over the regular file behind handle h, which it takes over.
vtr_CUtilStreamFile* StreamOfHandle(vtr_CUtilWinHandle& h, const vtr_CUtilStr& streamName) {
  int fd = _open_osfhandle(intptr_t(h.Get()), _O_RDONLY | _O_BINARY);
  if (fd < 0) vtr_CUtilFileSys::ThrowOpenFailed(streamName, EMFILE);
  h.Release();  // the descriptor owns it now
  return vtr_CUtilStreamFile::AdoptRegularFile(streamName, fd);
}

#else

// The folders on the way are opened only to be walked through: O_PATH
// needs no read permission (a folder that may be searched but not listed
// is walked as the system itself would) and opens nothing but the place.
#ifdef O_PATH
constexpr int FolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
#endif
// O_NONBLOCK: opening a named pipe would otherwise wait for a writer, and
// a device might wait for its medium; the type is judged afterwards.
constexpr int FileFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Owns one descriptor (or none, -1).
class OwnedHandle {
 public:
  OwnedHandle() noexcept : H(-1) {}
  explicit OwnedHandle(int h) noexcept : H(h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { Reset(-1); }
  void Reset(int h) noexcept {
    if (H >= 0) ::close(H);
    H = h;
  }
  int Get() const noexcept { return H; }
  int Release() noexcept {
    int h = H;
    H = -1;
    return h;
  }

 private:
  int H;
};

int OpenAt(int folder, const char* name, int flags) {
  int h;
  do {
    errno = 0;
    h = ::openat(folder, name, flags, 0);
  } while (h < 0 && errno == EINTR);
  return h;
}

// Errors of opening a file that mean "nothing of that name is there to
// read", as opposed to faults of the medium (no permission, no descriptor
// left), which are thrown. ENXIO: a socket, or a device without its driver.
inline bool IsAbsent(int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENXIO; }

// The link text of name in folder; false when name is no link.
bool ReadLinkAt(int folder, const char* name, vtr_CUtilStrBuf& text) {
  char buf[PATH_MAX];
  ssize_t n = ::readlinkat(folder, name, buf, sizeof buf);
  if (n < 0 || n >= ssize_t(sizeof buf)) return false;
  text.Clear();
  text.AppendChars(buf, int(n));
  return true;
}

// The stream over a regular file's descriptor; null (and the descriptor
// closed) for anything else.
int64_t StampClockNs();

// The clock is read before the stream takes the file's status, so that
// the status tells whether it was settled (vtr_CUtilFileFolder::IdentityOfOpened).
vtr_CUtilStreamFile* StreamOfRegular(OwnedHandle& file, const vtr_CUtilStr& streamName) {
  const int64_t clockNs = StampClockNs();
  vtr_CUtilStreamFile* stream = vtr_CUtilStreamFile::AdoptRegularFile(streamName, file.Release());
  if (stream != nullptr) stream->SetStampClock(clockNs);
  return stream;
}

// The fast path where the kernel offers it: one call that resolves the
// whole name beneath the folder's descriptor, following links only while
// they stay beneath it, and fails with EXDEV where one would leave (or is
// absolute, or climbs out and back in); then the real path: for a name of
// plain parts opened with no link followed, the folder's and the name's
// parts, else the kernel's name for the descriptor. Everything it cannot
// decide goes to the walk, which holds the rules; a build with
// VTR_FORCE_SCALAR uses the walk alone, so that the tests run both.
enum class Confined { Opened, Absent, Undecided };

// Whether name is relative and made of plain parts alone: no ".", no "..",
// no empty part, no slash at either end. Such a name, resolved with no
// link followed, names exactly the path its parts spell out below the
// folder, as the walk would build it.
bool IsPlainRelativeName(const char* name) noexcept {
  if (name[0] == '\0' || name[0] == '/') return false;
  for (const char* part = name;;) {
    const char* end = part;
    while (*end != '\0' && *end != '/') ++end;
    const std::ptrdiff_t length = end - part;
    if (length == 0 || (length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.'))
      return false;
    if (*end == '\0') return true;
    part = end + 1;
  }
}

// The folder's real path joined with a plain relative name.
vtr_CUtilStr JoinedPath(const vtr_CUtilStr& folderReal, const char* name) {
  vtr_CUtilStrBuf path;
  path.AppendChars(folderReal.GetCharsOrEmpty(), folderReal.GetLength());
  if (folderReal.GetLength() != 1) path.AppendChar('/');  // "/" itself ends in one
  path.AppendChars(name);
  return vtr_CUtilStr(path);
}

#if defined(__linux__) && defined(SYS_openat2) && !defined(VTR_FORCE_SCALAR)
Confined OpenConfined(int folder, const char* name, const vtr_CUtilStr& rootReal, OwnedHandle& file,
                      vtr_CUtilStr& realPath) {
  // Whether the kernel lacks the call (or a filter forbids it) is a fact of
  // the process, not of a run: learnt once, it spares every later opening
  // the failing call.
  static std::atomic<bool> unsupported(false);
  if (unsupported.load(std::memory_order_relaxed)) return Confined::Undecided;
  auto openBeneath = [folder, name](uint64_t resolve) {
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = uint64_t(FileFlags);
    how.resolve = resolve;
    long h;
    do {
      errno = 0;
      h = ::syscall(SYS_openat2, folder, name, &how, sizeof how);
    } while (h < 0 && errno == EINTR);
    return h;
  };
  long h;
  if (IsPlainRelativeName(name)) {
    // A name of plain parts, opened with no link followed at all: its real
    // path is then the folder's and the name's parts, which spares asking
    // the kernel for it (a third of the cost of an opening). A link on the
    // way (ELOOP) or any other refusal is asked again the general way.
    h = openBeneath(RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS);
    if (h >= 0) {
      file.Reset(int(h));
      realPath = JoinedPath(rootReal, name);
      return Confined::Opened;
    }
    const int err = errno;
    if (err == ENOSYS || err == EPERM) {
      unsupported.store(true, std::memory_order_relaxed);
      return Confined::Undecided;
    }
    // Without a link met on the way, a missing part is missing for the
    // general way too.
    if (err == ENOENT || err == ENOTDIR) return Confined::Absent;
  }
  h = openBeneath(RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
  if (h < 0) {
    const int err = errno;
    if (err == ENOSYS || err == EPERM) unsupported.store(true, std::memory_order_relaxed);  // EPERM: a filter
    if (err == ENOENT || err == ENOTDIR || err == ELOOP) return Confined::Absent;
    return Confined::Undecided;  // EXDEV, EAGAIN, EACCES, ...: the walk decides and reports
  }
  file.Reset(int(h));
  // The kernel's name for what was opened: the folder's real path, then the
  // parts beneath it. Anything else (a bind mount, a root the system names
  // otherwise) is left to the walk.
  char link[64], buf[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", int(h));
  ssize_t n = ::readlink(link, buf, sizeof buf);
  const int rootLength = rootReal.GetLength();
  const bool slashRoot = rootLength == 1;
  if (n <= rootLength || n >= ssize_t(sizeof buf) ||
      std::memcmp(buf, rootReal.GetChars(), size_t(rootLength)) != 0 || (!slashRoot && buf[rootLength] != '/')) {
    file.Reset(-1);
    return Confined::Undecided;
  }
  realPath = vtr_CUtilStr(buf, int(n));
  return Confined::Opened;
}
#else
Confined OpenConfined(int, const char*, const vtr_CUtilStr&, OwnedHandle&, vtr_CUtilStr&) {
  return Confined::Undecided;
}
#endif

// Splits an absolute real path into its parts.
void SplitPath(const vtr_CUtilStr& path, vtr_CUtilArray<vtr_CUtilStr>& parts) {
  const char* chars = path.GetCharsOrEmpty();
  int length = path.GetLength();
  for (int pos = 0; pos < length;) {
    while (pos < length && chars[pos] == '/') ++pos;
    int end = pos;
    while (end < length && chars[end] != '/') ++end;
    if (end > pos) parts.Append(vtr_CUtilStr(chars + pos, end - pos));
    pos = end;
  }
}

// The walk of one name from a folder. The place reached is an absolute
// path of real folders, Parts[0, Depth), each opened without following a
// link from the one before; it starts at the folder's real path, where only
// the folder's own descriptor is at hand, and the folders above it are
// opened from "/" when a ".." or an absolute link text leads there.
class Walk {
 public:
  Walk(int root, const vtr_CUtilArray<vtr_CUtilStr>& rootParts, const vtr_CUtilStr& streamName)
      : RootParts(rootParts),
        RootFd(root),
        RootDepth(rootParts.GetCount()),
        Parts(rootParts),
        StreamName(streamName),
        Depth(rootParts.GetCount()) {
    for (int i = 0; i < RootDepth; ++i) Dirs.Append(i == RootDepth - 1 ? root : -1);
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  ~Walk() {
    for (int i = 0; i < Dirs.GetCount(); ++i)
      if (IsOwned(i)) ::close(Dirs[i]);
    if (SlashFd >= 0) ::close(SlashFd);
  }

  // Walks name, and the link texts met on the way in their places, to a
  // regular file or anything else that can be opened; true with file set
  // and realPath the place's path, false when nothing is there. With
  // inside, a place that does not lie below the folder is nothing.
  bool Run(const vtr_CUtilStr& name, bool inside, OwnedHandle& file, vtr_CUtilStr& realPath) {
    Rest.Clear();
    Rest.AppendChars(name.GetCharsOrEmpty(), name.GetLength());
    int pos = 0;
    int links = 0;
    vtr_CUtilStrBuf target;
    while (true) {
      // The next part: [pos, end) of Rest.
      const char* chars = Rest.GetChars();
      int length = Rest.GetLength();
      while (pos < length && chars[pos] == '/') ++pos;
      if (pos == length) return false;  // the name ends on a folder
      int end = pos;
      while (end < length && chars[end] != '/') ++end;
      int next = end;
      while (next < length && chars[next] == '/') ++next;
      // A part followed by '/' names a folder, even at the end of the text.
      const bool last = end == length;
      const int partLength = end - pos;
      if (partLength == 1 && chars[pos] == '.') {
        if (last) return false;
        pos = next;
        continue;
      }
      if (partLength == 2 && chars[pos] == '.' && chars[pos + 1] == '.') {
        if (last) return false;
        if (Depth > 0) Up();  // ".." of "/" is "/"
        pos = next;
        continue;
      }
      vtr_CUtilStr part(chars + pos, partLength);
      int at = Cur();
      if (at < 0) return false;
      int h = OpenAt(at, part.GetChars(), (last ? FileFlags : FolderFlags) | O_NOFOLLOW);
      if (h >= 0) {
        if (last) {
          file.Reset(h);
          if (inside && !IsBelowRoot()) return false;
          realPath = RealOf(part);
          return true;
        }
        Push(h, part);
        pos = next;
        continue;
      }
      int err = errno != 0 ? errno : EIO;
      // A link shows as ELOOP under O_NOFOLLOW (or as ENOTDIR on the way,
      // where O_DIRECTORY is checked first): read it, and walk its text in
      // its place.
      if (!ReadLinkAt(at, part.GetChars(), target)) {
        // On the way, a folder that cannot be searched holds nothing for
        // us, as a failing query of the path would say; the file itself is
        // there, and not being allowed to read it is a fault to report.
        if (last && !IsAbsent(err)) vtr_CUtilFileSys::ThrowOpenFailed(StreamName, err);
        return false;
      }
      if (++links > vtr_CUtilFileFolder::LinkFollowMax || target.GetLength() == 0) return false;
      if (target.GetChars()[0] == '/')
        while (Depth > 0) Up();
      vtr_CUtilStrBuf rest;
      rest.AppendChars(target.GetChars(), target.GetLength());
      if (!last) {
        rest.AppendChar('/');
        rest.AppendChars(Rest.GetChars() + next, Rest.GetLength() - next);
      }
      Rest.Clear();
      Rest.AppendChars(rest.GetChars(), rest.GetLength());
      pos = 0;
    }
  }

 private:
  // Whether slot i holds a descriptor of the walk's own (the folder's is
  // the caller's).
  bool IsOwned(int i) const { return Dirs[i] >= 0 && !(i == RootDepth - 1 && Dirs[i] == RootFd); }

  // The descriptor of the place reached, opened now when it is one of the
  // folder's ancestors (from "/" down, as the folder's real path names
  // them); -1 when that fails, because the tree above has changed.
  int Cur() {
    if (Depth == 0) {
      if (RootDepth == 0) return RootFd;  // the folder is "/"
      if (SlashFd < 0) SlashFd = OpenAt(AT_FDCWD, "/", FolderFlags);
      return SlashFd;
    }
    if (Dirs[Depth - 1] >= 0) return Dirs[Depth - 1];
    --Depth;
    int above = Cur();
    ++Depth;
    if (above < 0) return -1;
    Dirs[Depth - 1] = OpenAt(above, Parts[Depth - 1].GetChars(), FolderFlags | O_NOFOLLOW);
    return Dirs[Depth - 1];
  }

  // One folder deeper; takes over the descriptor h, also when it throws.
  void Push(int h, const vtr_CUtilStr& part) {
    OwnedHandle dir(h);
    if (Depth == Dirs.GetCount()) {
      Dirs.Append(-1);
      Parts.Append(vtr_CUtilStr());
    }
    if (IsOwned(Depth)) ::close(Dirs[Depth]);
    Parts[Depth] = part;
    Dirs[Depth] = dir.Release();
    ++Depth;
  }
  // One part up; the folder's own descriptor stays, as the walk may come
  // back through it.
  void Up() noexcept {
    --Depth;
    int* dirs = Dirs.GetItems();
    if (IsOwned(Depth)) ::close(dirs[Depth]);
    if (!(Depth == RootDepth - 1 && dirs[Depth] == RootFd)) dirs[Depth] = -1;
  }

  // Whether the place reached lies below the folder: its parts begin with
  // the folder's own, each the very folder met there.
  bool IsBelowRoot() const {
    if (Depth < RootDepth) return false;
    for (int i = 0; i < RootDepth; ++i)
      if (Parts[i].Compare(RootParts[i]) != 0) return false;
    return true;
  }

  vtr_CUtilStr RealOf(const vtr_CUtilStr& last) const {
    vtr_CUtilStrBuf path;
    for (int i = 0; i < Depth; ++i) {
      path.AppendChar('/');
      path.AppendChars(Parts[i].GetChars(), Parts[i].GetLength());
    }
    path.AppendChar('/');
    path.AppendChars(last.GetChars(), last.GetLength());
    return vtr_CUtilStr(path);
  }

  const vtr_CUtilArray<vtr_CUtilStr>& RootParts;  // the folder's real path, split
  const int RootFd;                                // the folder's, not owned
  const int RootDepth;
  // The place reached: [0, Depth) of both (slots beyond are reused). Dirs[i]
  // is the descriptor of the place after the first i + 1 parts, -1 while it
  // is not open.
  vtr_CUtilArray<vtr_CUtilStr> Parts;
  vtr_CUtilArray<int> Dirs;
  vtr_CUtilStr StreamName;
  vtr_CUtilStrBuf Rest;  // what is left to walk
  int Depth;
  int SlashFd = -1;
};

#endif

}  // namespace

#ifdef _WIN32

vtr_CUtilFileFolder::vtr_CUtilFileFolder(void* handle, const vtr_CUtilStr& realPath, const vtr_CUtilStr& finalPath,
                                         unsigned long volume, unsigned long long index)
    : Handle(handle), RealPath(realPath), FinalPath(finalPath), Volume(volume), Index(index) {}

vtr_CUtilFileFolder::~vtr_CUtilFileFolder() { CloseHandle(Handle); }

namespace {

// The volume and file index of an open file or folder: its identity, as a
// device and inode are on POSIX systems.
bool IdentityOf(HANDLE h, unsigned long& volume, unsigned long long& index) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) == 0) return false;
  volume = info.dwVolumeSerialNumber;
  index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

vtr_CUtilFileFolder* vtr_CUtilFileFolder::Open(const vtr_CUtilStr& path) {
  vtr_CUtilWinPath wide(path.IsEmpty() ? "." : path.GetChars());
  if (wide.Get() == nullptr) return nullptr;
  // Listing access makes the share mode count: without delete sharing, the
  // system refuses to rename or remove the folder while it is held. A
  // folder that may be searched but not listed is held without that
  // guarantee; OpenFile checks the folder's identity either way.
  vtr_CUtilWinHandle folder(CreateFileW(wide.Get(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.IsOpen() && GetLastError() == ERROR_ACCESS_DENIED)
    folder.Reset(CreateFileW(wide.Get(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.IsOpen()) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(folder.Get(), &info) == 0 || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return nullptr;
  unsigned long volume = 0;
  unsigned long long index = 0;
  // The final path once, for the run: every file opened is judged against it.
  vtr_CUtilOwnArray<wchar_t> wideFinal;
  int finalLength = 0;
  vtr_CUtilStr finalPath, real;
  if (!IdentityOf(folder.Get(), volume, index) || !vtr_CUtilWinPath::FinalPathOf(folder.Get(), wideFinal, finalLength) ||
      !vtr_CUtilWinPath::Utf8Of(wideFinal.Get(), finalLength, finalPath) ||
      !vtr_CUtilWinPath::DisplayPathOf(wideFinal.Get(), finalLength, real))
    return nullptr;
  vtr_CUtilFileFolder* result = new vtr_CUtilFileFolder(folder.Get(), real, finalPath, volume, index);
  folder.Release();
  return result;
}

bool vtr_CUtilFileFolder::IsStillAtItsPath(const wchar_t* finalPath) const {
  vtr_CUtilWinHandle now(
      CreateFileW(finalPath, 0, ShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  unsigned long volume = 0;
  unsigned long long index = 0;
  return now.IsOpen() && IdentityOf(now.Get(), volume, index) && volume == Volume && index == Index;
}

vtr_CUtilStreamFile* vtr_CUtilFileFolder::OpenFile(const vtr_CUtilStr& name, const vtr_CUtilStr& streamName,
                                                   bool followLinksOut, vtr_CUtilStr& realPath) {
  const char* chars = name.GetChars();
  const int length = name.GetLength();
  if (name.IsEmpty() || std::strlen(chars) != size_t(length) || chars[0] == '/') return nullptr;
  // A backslash would separate parts that the ".." rule did not see, and a
  // ':' names a drive or a stream of a file.
  if (std::memchr(chars, '\\', size_t(length)) != nullptr || std::memchr(chars, ':', size_t(length)) != nullptr)
    return nullptr;
  if (ClimbsOut(chars, length)) return nullptr;
  // The parts as the system's separators join them beneath the folder's
  // final path: "." and empty parts skipped, ".." taken back (it cannot
  // climb above the folder, see above). A name that ends on a folder ("a/",
  // "a/.") leads to no file.
  if (chars[length - 1] == '/' || (length >= 2 && chars[length - 1] == '.' && chars[length - 2] == '/') ||
      (length == 1 && chars[0] == '.'))
    return nullptr;
  vtr_CUtilStrBuf rel;
  for (int start = 0; start <= length;) {
    const char* slash = static_cast<const char*>(std::memchr(chars + start, '/', size_t(length - start)));
    int end = slash != nullptr ? int(slash - chars) : length;
    int partLength = end - start;
    if (partLength == 2 && chars[start] == '.' && chars[start + 1] == '.') {
      int cut = rel.GetLength();
      while (cut > 0 && rel.GetChars()[cut - 1] != '\\') --cut;
      rel.DeleteRest(cut > 0 ? cut - 1 : 0);
    } else if (partLength > 0 && !(partLength == 1 && chars[start] == '.')) {
      if (rel.GetLength() > 0) rel.AppendChar('\\');
      rel.AppendChars(chars + start, partLength);
    }
    start = end + 1;
  }
  if (rel.GetLength() == 0) return nullptr;
  // Beneath the folder's final path, which keeps its \\?\ prefix: no length
  // limit, and no name of the folder's files is taken for a device (CON, NUL).
  vtr_CUtilWinPath root(FinalPath.GetChars());
  vtr_CUtilStrBuf joined;
  joined.AppendChars(FinalPath.GetChars(), FinalPath.GetLength());
  if (FinalPath.GetChars()[FinalPath.GetLength() - 1] != '\\') joined.AppendChar('\\');
  joined.AppendChars(rel.GetChars(), rel.GetLength());
  vtr_CUtilWinPath full(vtr_CUtilStr(joined).GetChars());
  if (root.Get() == nullptr || full.Get() == nullptr) return nullptr;
  // Judged on what was opened: a regular file whose final path lies below
  // the folder's, in the folder that was opened first.
  OpenedFile opened;
  if (OpenRegularFile(full.Get(), streamName, opened) != Opened::Regular) return nullptr;
  vtr_CUtilWinHandle& file = opened.Handle;
  const vtr_CUtilOwnArray<wchar_t>& finalPath = opened.FinalPath;
  const int finalLength = opened.FinalLength;
  if (!followLinksOut && !IsBelow(finalPath.Get(), finalLength, root.Get(), int(std::wcslen(root.Get()))))
    return nullptr;
  if (!IsStillAtItsPath(root.Get())) return nullptr;
  vtr_CUtilStreamFile* stream = StreamOfHandle(file, streamName);
  if (stream != nullptr) realPath = opened.Real;
  return stream;
}

// The identity a file is known by (volume, file index) can be had only
// from an open handle on Windows, so every name is left to OpenFile.
vtr_CUtilFileFolder::Identified vtr_CUtilFileFolder::IdentifyFile(const vtr_CUtilStr&, FileIdentity&) const {
  return Identified::Undecided;
}

bool vtr_CUtilFileFolder::IdentityOfOpened(const vtr_CUtilStreamFile&, FileIdentity&) { return false; }

vtr_CUtilStreamFile* vtr_CUtilFileFolder::OpenRegular(const vtr_CUtilStr& path, vtr_CUtilStr& realPath,
                                                      bool& isMissing) {
  isMissing = false;
  vtr_CUtilWinPath wide(path.GetChars());
  if (wide.Get() == nullptr) {
    isMissing = true;  // empty, or no valid UTF-8: no file has that name
    return nullptr;
  }
  OpenedFile opened;
  Opened what = OpenRegularFile(wide.Get(), path, opened);
  isMissing = what == Opened::Absent;
  if (what != Opened::Regular) return nullptr;
  vtr_CUtilStreamFile* stream = StreamOfHandle(opened.Handle, path);
  if (stream != nullptr) realPath = opened.Real;
  return stream;
}

#else

vtr_CUtilFileFolder::vtr_CUtilFileFolder(int handle, const vtr_CUtilStr& realPath)
    : Handle(handle), RealPath(realPath) {
  SplitPath(RealPath, RealParts);
}

vtr_CUtilFileFolder::~vtr_CUtilFileFolder() {
  if (Handle >= 0) ::close(Handle);
}

vtr_CUtilFileFolder* vtr_CUtilFileFolder::Open(const vtr_CUtilStr& path) {
  vtr_CUtilStr where = path.IsEmpty() ? vtr_CUtilStr(".") : path;
  OwnedHandle folder(OpenAt(AT_FDCWD, where.GetChars(), FolderFlags));
  if (folder.Get() < 0) return nullptr;
  // The real path once, for the run: every real path handed out later is
  // this one joined with the parts walked.
  vtr_CUtilStr real;
  if (!vtr_CUtilFileSys::ResolvePath(where, real)) return nullptr;
  vtr_CUtilFileFolder* result = new vtr_CUtilFileFolder(folder.Get(), real);
  folder.Release();
  return result;
}

vtr_CUtilStreamFile* vtr_CUtilFileFolder::OpenFile(const vtr_CUtilStr& name, const vtr_CUtilStr& streamName,
                                                   bool followLinksOut, vtr_CUtilStr& realPath) {
  if (name.IsEmpty() || std::strlen(name.GetChars()) != size_t(name.GetLength())) return nullptr;
  if (name.GetChars()[0] == '/') return nullptr;
  // The name's own ".." parts may not leave the folder, links or not.
  if (ClimbsOut(name.GetChars(), name.GetLength())) return nullptr;
  OwnedHandle file;
  vtr_CUtilStr real;
  Confined confined = followLinksOut ? Confined::Undecided : OpenConfined(Handle, name.GetChars(), RealPath, file, real);
  if (confined == Confined::Absent) return nullptr;
  if (confined == Confined::Undecided) {
    Walk walk(Handle, RealParts, streamName);
    if (!walk.Run(name, !followLinksOut, file, real)) return nullptr;
  }
  vtr_CUtilStreamFile* stream = StreamOfRegular(file, streamName);
  if (stream != nullptr) realPath = real;
  return stream;
}

namespace {

int64_t NsOf(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + int64_t(t.tv_nsec); }

#if defined(__APPLE__)
const struct timespec& ModifiedOf(const struct stat& st) { return st.st_mtimespec; }
const struct timespec& ChangedOf(const struct stat& st) { return st.st_ctimespec; }
#else
const struct timespec& ModifiedOf(const struct stat& st) { return st.st_mtim; }
const struct timespec& ChangedOf(const struct stat& st) { return st.st_ctim; }
#endif

// A file system that keeps whole seconds (two on FAT) stamps a change with
// a time of no nanoseconds, which a change a moment later can get again:
// such a time counts as settled only once the clock is this far past it.
constexpr int64_t WholeSecondStampMarginNs = 2000000000;

// Now, on the clock the system stamps files with where it is known (Linux:
// the coarse clock), else on the real-time clock; 0 when it cannot be read.
int64_t StampClockNs() {
  struct timespec now;
#ifdef CLOCK_REALTIME_COARSE
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return 0;
#else
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
#endif
  return NsOf(now);
}

// Whether a status change at changedNs, taken after the clock read clockNs
// (StampClockNs), is sure to be followed by a later stamp at the next
// change. Linux stamps files from the coarse clock (or, for a file whose
// times were asked, from a finer one that never runs behind it), so a
// stamp before the coarse clock's tick at clockNs can only be followed by
// later ones: every change after the status was taken is stamped at that
// tick or later. Elsewhere the clock's resolution is not known: the stamp
// must lie the margin behind. A clock read after the status could tick
// between a change and the reading, and pass a stamp that the next change
// may get again. A clock set back by hand (or times from another machine's
// clock, on a network file system) can deceive both; so it deceives every
// tool that trusts file times.
bool IsSettledStamp(int64_t changedNs, int64_t clockNs) {
  if (clockNs == 0) return false;
#ifdef CLOCK_REALTIME_COARSE
  if (changedNs % 1000000000 == 0) return changedNs <= clockNs - WholeSecondStampMarginNs;
  return changedNs < clockNs;
#else
  return changedNs <= clockNs - WholeSecondStampMarginNs;
#endif
}

// The status of name beneath folder, its last part not followed if it is
// a link; false with errno set when it cannot be had.
bool StatusAt(int folder, const char* name, struct stat& st) {
  int result;
  do {
    errno = 0;
    result = ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

}  // namespace

vtr_CUtilFileFolder::Identified vtr_CUtilFileFolder::IdentifyFile(const vtr_CUtilStr& name,
                                                                  FileIdentity& identity) const {
  const char* chars = name.GetCharsOrEmpty();
  const int length = name.GetLength();
  char path[PATH_MAX];
  if (length >= int(sizeof path) || int(std::strlen(chars)) != length || !IsPlainRelativeName(chars))
    return Identified::Undecided;
  std::memcpy(path, chars, size_t(length) + 1);
  const int64_t clockNs = StampClockNs();  // before the status (IsSettledStamp)
  // Each folder on the way, then the file, each asked without following a
  // link at its end: a name that meets no link names exactly what OpenFile
  // opens, and one that meets a link is left to it. A folder swapped for a
  // link between two of these queries could lead the last one elsewhere:
  // it then finds a file whose identity is that file's own, which is never
  // taken for another.
  struct stat st;
  for (char* slash = std::strchr(path, '/'); slash != nullptr; slash = std::strchr(slash + 1, '/')) {
    *slash = '\0';
    const bool ok = StatusAt(Handle, path, st);
    *slash = '/';
    if (!ok) return errno == ENOENT || errno == ENOTDIR ? Identified::Absent : Identified::Undecided;
    if (S_ISLNK(st.st_mode)) return Identified::Undecided;
    if (!S_ISDIR(st.st_mode)) return Identified::Absent;  // OpenFile meets ENOTDIR there
  }
  if (!StatusAt(Handle, path, st)) return errno == ENOENT || errno == ENOTDIR ? Identified::Absent : Identified::Undecided;
  // OpenFile passes over most other kinds, but a device may not even be
  // opened (no permission is a fault it reports): it judges them.
  if (!S_ISREG(st.st_mode)) return Identified::Undecided;
  identity.Device = uint64_t(st.st_dev);
  identity.Inode = uint64_t(st.st_ino);
  identity.Size = uint64_t(st.st_size);
  identity.ModifiedNs = NsOf(ModifiedOf(st));
  identity.ChangedNs = NsOf(ChangedOf(st));
  identity.Settled = IsSettledStamp(identity.ChangedNs, clockNs);
  identity.RealPath = JoinedPath(RealPath, chars);
  return Identified::Regular;
}

bool vtr_CUtilFileFolder::IdentityOfOpened(const vtr_CUtilStreamFile& stream, FileIdentity& identity) {
  const vtr_CUtilStreamFile::Stamp& stamp = stream.GetStamp();
  if (!stamp.Known) return false;
  identity.Device = stamp.Device;
  identity.Inode = stamp.Inode;
  identity.Size = stamp.Size;
  identity.ModifiedNs = stamp.ModifiedNs;
  identity.ChangedNs = stamp.ChangedNs;
  identity.Settled = IsSettledStamp(stamp.ChangedNs, stamp.ClockNs);
  return true;
}

vtr_CUtilStreamFile* vtr_CUtilFileFolder::OpenRegular(const vtr_CUtilStr& path, vtr_CUtilStr& realPath,
                                                      bool& isMissing) {
  isMissing = false;
  if (path.IsEmpty()) {
    isMissing = true;
    return nullptr;
  }
  OwnedHandle file(OpenAt(AT_FDCWD, path.GetChars(), FileFlags));
  if (file.Get() < 0) {
    int err = errno != 0 ? errno : EIO;
    if (err == ENOENT || err == ENOTDIR || err == ELOOP) {
      isMissing = true;
      return nullptr;
    }
    if (err == ENXIO) return nullptr;  // a socket, or a device without its driver
    vtr_CUtilFileSys::ThrowOpenFailed(path, err);
  }
  vtr_CUtilStr real;
  if (!vtr_CUtilFileSys::ResolvePath(path, real)) real = path;
  vtr_CUtilStreamFile* stream = StreamOfRegular(file, path);
  if (stream != nullptr) realPath = real;
  return stream;
}

#endif
