// 64-bit file offsets on 32-bit POSIX systems; must precede every include.
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64
#endif

#include "util/util_filefolder.h"

#include "util/util_array.h"
#include "util/util_strbuf.h"

#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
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

#ifdef _WIN32

// base and part joined by one separator ("/" already ends in one).
vtr_CUtilStr JoinPath(const vtr_CUtilStr& base, const char* part, int partLength) {
  vtr_CUtilStrBuf buf;
  buf.AppendChars(base.GetCharsOrEmpty(), base.GetLength());
  if (base.IsEmpty() || !vtr_CUtilFileSys::IsSeparator(base.GetChars()[base.GetLength() - 1])) buf.AppendChar('/');
  buf.AppendChars(part, partLength);
  return vtr_CUtilStr(buf);
}

// Whether the real path inner lies strictly below the real folder outer.
bool IsBelow(const vtr_CUtilStr& inner, const vtr_CUtilStr& outer) {
  int outerLength = outer.GetLength();
  if (outerLength == 0 || inner.GetLength() <= outerLength) return false;
  if (std::memcmp(inner.GetChars(), outer.GetChars(), size_t(outerLength)) != 0) return false;
  return vtr_CUtilFileSys::IsSeparator(outer.GetChars()[outerLength - 1]) || vtr_CUtilFileSys::IsSeparator(inner.GetChars()[outerLength]);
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
vtr_CUtilStreamFile* StreamOfRegular(OwnedHandle& file, const vtr_CUtilStr& streamName) {
  return vtr_CUtilStreamFile::AdoptRegularFile(streamName, file.Release());
}

// The fast path where the kernel offers it: one call that resolves the
// whole name beneath the folder's descriptor, following links only while
// they stay beneath it, and fails with EXDEV where one would leave (or is
// absolute, or climbs out and back in); then the real path from the
// descriptor. Everything it cannot decide goes to the walk, which holds the
// rules; a build with VTR_FORCE_SCALAR uses the walk alone, so that the
// tests run both.
enum class Confined { Opened, Absent, Undecided };

#if defined(__linux__) && defined(SYS_openat2) && !defined(VTR_FORCE_SCALAR)
Confined OpenConfined(int folder, const char* name, const vtr_CUtilStr& rootReal, OwnedHandle& file,
                      vtr_CUtilStr& realPath) {
  // Whether the kernel lacks the call (or a filter forbids it) is a fact of
  // the process, not of a run: learnt once, it spares every later opening
  // the failing call.
  static std::atomic<bool> unsupported(false);
  if (unsupported.load(std::memory_order_relaxed)) return Confined::Undecided;
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = uint64_t(FileFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long h;
  do {
    errno = 0;
    h = ::syscall(SYS_openat2, folder, name, &how, sizeof how);
  } while (h < 0 && errno == EINTR);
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

vtr_CUtilFileFolder::vtr_CUtilFileFolder(int handle, const vtr_CUtilStr& realPath)
    : Handle(handle), RealPath(realPath) {
#ifndef _WIN32
  SplitPath(RealPath, RealParts);
#endif
}

vtr_CUtilFileFolder::~vtr_CUtilFileFolder() {
#ifndef _WIN32
  if (Handle >= 0) ::close(Handle);
#endif
}

vtr_CUtilFileFolder* vtr_CUtilFileFolder::Open(const vtr_CUtilStr& path) {
  vtr_CUtilStr where = path.IsEmpty() ? vtr_CUtilStr(".") : path;
#ifdef _WIN32
  vtr_CUtilStr real;
  if (!vtr_CUtilFileSys::IsDirectory(where) || !vtr_CUtilFileSys::ResolvePath(where, real)) return nullptr;
  return new vtr_CUtilFileFolder(-1, real);
#else
  OwnedHandle folder(OpenAt(AT_FDCWD, where.GetChars(), FolderFlags));
  if (folder.Get() < 0) return nullptr;
  // The real path once, for the run: every real path handed out later is
  // this one joined with the parts walked.
  vtr_CUtilStr real;
  if (!vtr_CUtilFileSys::ResolvePath(where, real)) return nullptr;
  vtr_CUtilFileFolder* result = new vtr_CUtilFileFolder(folder.Get(), real);
  folder.Release();
  return result;
#endif
}

vtr_CUtilStreamFile* vtr_CUtilFileFolder::OpenFile(const vtr_CUtilStr& name, const vtr_CUtilStr& streamName,
                                                   bool followLinksOut, vtr_CUtilStr& realPath) {
  if (name.IsEmpty() || std::strlen(name.GetChars()) != size_t(name.GetLength())) return nullptr;
  if (vtr_CUtilFileSys::IsSeparator(name.GetChars()[0])) return nullptr;
#ifdef _WIN32
  // No folder descriptors here: the name is checked, then opened by path.
  vtr_CUtilStr path = JoinPath(RealPath, name.GetChars(), name.GetLength());
  vtr_CUtilStr real;
  if (!vtr_CUtilFileSys::IsRegularFile(path) || !vtr_CUtilFileSys::ResolvePath(path, real)) return nullptr;
  if (!followLinksOut && !IsBelow(real, RealPath)) return nullptr;
  vtr_CUtilStreamFile* stream = vtr_CUtilStreamFile::OpenRead(path);
  realPath = real;
  (void)streamName;
  return stream;
#else
  // The name's own ".." parts may not leave the folder, links or not.
  int depth = 0;
  for (int start = 0; start <= name.GetLength();) {
    const char* slash = std::strchr(name.GetChars() + start, '/');
    int end = slash != nullptr ? int(slash - name.GetChars()) : name.GetLength();
    if (end - start == 2 && name.GetChars()[start] == '.' && name.GetChars()[start + 1] == '.') {
      if (--depth < 0) return nullptr;
    } else if (end > start && !(end - start == 1 && name.GetChars()[start] == '.')) {
      ++depth;
    }
    start = end + 1;
  }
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
#endif
}

vtr_CUtilStreamFile* vtr_CUtilFileFolder::OpenRegular(const vtr_CUtilStr& path, vtr_CUtilStr& realPath,
                                                      bool& isMissing) {
  isMissing = false;
#ifdef _WIN32
  vtr_CUtilStr real;
  if (!vtr_CUtilFileSys::ResolvePath(path, real)) {
    isMissing = true;
    return nullptr;
  }
  if (!vtr_CUtilFileSys::IsRegularFile(path)) return nullptr;
  vtr_CUtilStreamFile* stream = vtr_CUtilStreamFile::OpenRead(path);
  realPath = real;
  return stream;
#else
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
#endif
}
