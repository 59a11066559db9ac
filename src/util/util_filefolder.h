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
#ifndef VTR_UTIL_FILEFOLDER_H
#define VTR_UTIL_FILEFOLDER_H

#include "util/util_array.h"
#include "util/util_ptrbase.h"
#include "util/util_str.h"
#include "util/util_streamfile.h"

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

  // The folder's real path, absolute and free of links.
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

  // Opens path (links followed) for reading when it is a regular file,
  // without waiting on anything else in its place, and sets realPath to its
  // real path. Returns the stream (named path, count 0), or null with
  // isMissing telling whether nothing is there (true) or something that is
  // not a regular file (false). A file that is there but cannot be opened
  // throws "open_failed".
  static vtr_CUtilStreamFile* OpenRegular(const vtr_CUtilStr& path, vtr_CUtilStr& realPath, bool& isMissing);

 private:
  vtr_CUtilFileFolder(int handle, const vtr_CUtilStr& realPath);

  int Handle;  // -1 where the system offers no folder descriptors
  vtr_CUtilStr RealPath;
  vtr_CUtilArray<vtr_CUtilStr> RealParts;  // RealPath split at its separators
};

#endif
