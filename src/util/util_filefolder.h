// A folder of the file system, held open, and the files beneath it.
//
// The folder is opened once and its real path (every link resolved) taken
// once, when it is opened; both stand for the folder for as long as the
// object lives, even when the folder is renamed or another one takes its
// place under the same path. Opening a file beneath it costs one system
// call per part of the name (and per link on the way), with no real-path
// resolution.
//
// Containment is decided on what is opened, not on what a name looked like
// a moment before: the name is walked part by part from the folder's own
// descriptor, each part opened without following a link, and a link met on
// the way is read and its text walked in its place. A walk that would
// leave the folder ends there, so a link swapped in during the walk can
// make a name fail, never lead elsewhere. The file at the end is opened
// without blocking (a named pipe or a device in its place is no reason to
// wait) and judged by its descriptor: anything but a regular file is
// refused.
//
// Windows offers no opening beneath a folder handle in its file calls, nor
// a way to open one part of a name without following a link. There the
// file is opened by its full path (the folder's final path, taken once,
// with the name's parts beneath it, "." and ".." taken lexically as the
// system itself does), links and junctions followed by the system; then
// what was opened is judged, as above: the opened file's final path must
// lie below the folder's (unless links may lead out), it must be a regular
// file on a disk (a console, the null device or a pipe is refused, and so
// is a reparse point the system left unresolved), and the folder at the
// folder's final path must still be the folder first opened (same volume,
// same file index). A swap during the opening can thus make a name fail,
// never lead elsewhere. The folder is held open without delete sharing,
// so the system refuses to rename or remove it while the object lives;
// where that is not enforced (a network share, an emulation), a folder
// moved away finds nothing rather than what took its place. Names holding
// a backslash or a ':' (a drive, a stream of a file) are refused there.
#ifndef VTR_UTIL_FILEFOLDER_H
#define VTR_UTIL_FILEFOLDER_H

#include "util/util_array.h"
#include "util/util_ptrbase.h"
#include "util/util_str.h"
#include "util/util_streamfile.h"

#include <cstdint>

class VTR_UTIL_API vtr_CUtilFileFolder final : public vtr_CUtilPtrBase {
 public:
  // More links than this on the way to one file are a loop.
  static constexpr int LinkFollowMax = 40;

  // Opens the folder path ("" is the current folder) and returns it with a
  // count of 0, or null when path names no folder that can be opened.
  static vtr_CUtilFileFolder* Open(const vtr_CUtilStr& path);
  ~vtr_CUtilFileFolder() override;
  vtr_CUtilFileFolder(const vtr_CUtilFileFolder&) = delete;
  vtr_CUtilFileFolder& operator=(const vtr_CUtilFileFolder&) = delete;

  // The folder's real path, absolute and free of links (on Windows with a
  // drive letter, or \\server, and backslashes).
  const vtr_CUtilStr& GetRealPath() const noexcept { return RealPath; }

  // Opens the regular file that the relative name leads to beneath the
  // folder ("/" between parts; "." and empty parts are skipped, ".." goes up
  // one part). Returns a read-only stream named streamName (count 0) and
  // sets realPath to the file's real path; returns null, realPath left
  // alone, when the name leads to nothing, to something that is not a
  // regular file, or out of the folder: through a ".." of the name, or to a
  // place whose real path does not lie below the folder's (a link may lead
  // out and back in). With followLinksOut, links may lead anywhere; a ".."
  // of the name itself still may not leave the folder. realPath is the
  // path walked, free of links, in both cases. A name
  // that reaches a file but cannot open it (no permission, no descriptor
  // left) throws vtr_CUtilStreamError "util/stream/util_streamfile.open_failed"
  // naming streamName.
  vtr_CUtilStreamFile* OpenFile(const vtr_CUtilStr& name, const vtr_CUtilStr& streamName, bool followLinksOut,
                                vtr_CUtilStr& realPath);

  // What a file beneath the folder is known by (IdentifyFile).
  struct FileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    uint64_t Size = 0;
    int64_t ModifiedNs = 0;  // the last change of its bytes, in ns since 1970
    int64_t ChangedNs = 0;   // the last change of its status (bytes, mode, times, links), which nobody can set
    // Whether any later change of the file is sure to move ChangedNs: it
    // lies before the current tick of the clock the system stamps files
    // with, so a change made now is stamped later.
    bool Settled = false;
    vtr_CUtilStr RealPath;  // as OpenFile would set it
  };
  enum class Identified { Regular, Absent, Undecided };
  // Tells, without opening anything, what OpenFile(name, ...) would open,
  // where the file's status alone can tell: for a name of plain parts (no
  // ".", "..", empty part or slash at either end) with no link on the way
  // nor at its end, Regular with identity set when a regular file is there,
  // Absent when nothing is (OpenFile would return null, whether links may
  // lead out or not). Everything else is Undecided, for OpenFile to judge:
  // other names, links, anything that is not a regular file, a folder on
  // the way that cannot be searched, and every name on Windows, where the
  // identity of a file cannot be had without opening it. One status query
  // per part of the name.
  Identified IdentifyFile(const vtr_CUtilStr& name, FileIdentity& identity) const;
  // The identity of what a stream that OpenFile returned reads, as the
  // status taken when it was opened gives it (RealPath left alone): true,
  // with identity set as IdentifyFile sets it, where the system tells
  // (false on Windows). It costs no query.
  static bool IdentityOfOpened(const vtr_CUtilStreamFile& stream, FileIdentity& identity);

  // Opens path (links followed) for reading when it is a regular file,
  // without waiting on anything else in its place, and sets realPath to its
  // real path. Returns the stream (named path, count 0), or null with
  // isMissing telling whether nothing is there (true) or something that is
  // not a regular file (false). A file that is there but cannot be opened
  // throws "open_failed".
  static vtr_CUtilStreamFile* OpenRegular(const vtr_CUtilStr& path, vtr_CUtilStr& realPath, bool& isMissing);

 private:
#ifdef _WIN32
  vtr_CUtilFileFolder(void* handle, const vtr_CUtilStr& realPath, const vtr_CUtilStr& finalPath, unsigned long volume,
                      unsigned long long index);
  // Whether the folder at finalPath (the folder's own, in wide characters)
  // is still the one held.
  bool IsStillAtItsPath(const wchar_t* finalPath) const;

  void* Handle;            // the system's handle of the folder
  vtr_CUtilStr RealPath;
  vtr_CUtilStr FinalPath;  // as the system gives it: "\\?\C:\..."
  unsigned long Volume;    // the folder's identity: volume serial number
  unsigned long long Index;  // and file index
#else
  vtr_CUtilFileFolder(int handle, const vtr_CUtilStr& realPath);

  int Handle;
  vtr_CUtilStr RealPath;
  vtr_CUtilArray<vtr_CUtilStr> RealParts;  // RealPath split at its separators
#endif
};

#endif
