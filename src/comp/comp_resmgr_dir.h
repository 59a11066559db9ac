// A resource manager over folders of the file system.
#ifndef VTR_COMP_RESMGR_DIR_H
#define VTR_COMP_RESMGR_DIR_H

#include "comp/comp_resmgr.h"
#include "util/util_array.h"
#include "util/util_filefolder.h"
#include "util/util_msg.h"

// Opens resources by name from a list of root folders, searched in the
// order they were added; the first root that holds a regular file of that
// name wins. A name is a relative path with "/" between its parts.
//
// Containment. A name that is absolute, holds a ".." part, a backslash, a
// drive prefix ("C:") or a zero byte is never opened; nor is a file whose
// real path (every link resolved) lies outside the real path of the root it
// was found in, nor anything that is not a regular file (a named pipe, a
// device, a folder): such a root is passed over as if it did not hold the
// name. Links that stay inside their root are followed. The judgement is
// made on what is opened (see vtr_CUtilFileFolder), so a link or a named
// pipe swapped in while a name is being opened can make it fail, never
// lead out of the root nor make the run wait.
//
// Each root is opened, and its real path taken, at the first request that
// reaches it, and kept for the manager's life: a root renamed or replaced
// during a run is still the folder first opened. A root that is not there
// (yet) is looked for again at each request.
//
// A name that no root provides is reported through the handler given at
// construction, at level 2, with the identifier
// "comp/resmgr/comp_resmgr_dir.not_found", the text "Resource "[1]" not
// found. " ([1] the name as written) and the requester's location text as
// its first value; without a handler the message is thrown. A name that
// the system will not open in a root (a part longer than the file system
// takes, a file without read permission: any "open_failed" of the file
// stream) is reported in the same way, and no later root is tried:
// "comp/resmgr/comp_resmgr_dir.open_failed", "Resource "[1]" cannot be
// opened: [2]. " ([2] the system's reason). A name longer than any path the
// system can open (PATH_MAX bytes with the closing zero on POSIX systems,
// 32767 UTF-16 units on Windows) is refused before any path is built of it:
// "comp/resmgr/comp_resmgr_dir.name_too_long", "Resource name "[1]..." of
// [2] bytes is longer than any path the system can open. " ([1] its first
// 40 bytes at most, [2] its length), so that the report stays short.
// Other faults of the medium (a read that fails) pass out of OpenStream
// unchanged.
//
// The manager records the real path of every file it opened, in order, so
// that a caller can list the dependencies of a run (a request that a caller
// took from what it read before, NoteRequest, counts as opened). It keeps no
// notification receivers: files are not watched.
class VTR_COMP_API vtr_CCompResMgrDir : public vtr_CCompResMgr {
 public:
  // handler receives the reports of missing resources; it is not owned and
  // must outlive the manager. Null: a missing resource is thrown.
  explicit vtr_CCompResMgrDir(vtr_CUtilMsgHandler* handler) noexcept;
  ~vtr_CCompResMgrDir() override;

  // Adds a root folder, searched after those added before. The empty text
  // stands for the current folder. A root that does not exist (yet) is
  // passed over at each request.
  void AddRoot(const vtr_CUtilStr& folder);
  int GetRootCount() const noexcept { return Roots.GetCount(); }
  // With follow, an include may reach its file through links that leave
  // its root (sandboxes of build systems make every input such a link);
  // the name rules above still hold. Off by default.
  void SetFollowLinks(bool follow) noexcept { FollowLinks = follow; }
  bool GetFollowLinks() const noexcept { return FollowLinks; }
  const vtr_CUtilStr& GetRoot(int index) const { return Roots[index]; }

  // See vtr_CCompResMgr. On success outStr is the file's real path and
  // outFlag true; the stream is named root/name (the root as given), so
  // positions in it read as the user wrote them. On Windows the name's '/'
  // become the root's own separator: the root "inc\parts" and the name
  // "h/x.txt" give "inc\parts\h\x.txt". mode and flags are not
  // looked at (every stream is opened for reading); recv is not kept.
  void OpenStream(const vtr_CUtilStr& location, const vtr_CUtilStr& name, int mode, int flags, vtr_CUtilStr& outStr,
                  vtr_CUtilStream*& outStream, bool& outFlag, vtr_CUtilNotifRecv* recv) override;

  // See vtr_CCompResMgr. Answers for a name that OpenStream would find as a
  // regular file beneath a root, reached through plain parts with no link
  // on the way (vtr_CUtilFileFolder::IdentifyFile), in a root searched
  // before it that holds nothing of that name: the key is the file's
  // device, inode, size and times, the path its real path. Every other
  // name, one that no root holds, and every name on Windows: cannot tell.
  bool IdentifyStream(const vtr_CUtilStr& name, int mode, int flags, vtr_CCompResMgrIdentity& out) override;
  // See vtr_CCompResMgr. Answers for the stream OpenStream gave last, as
  // the file's status when it was opened tells (no query), whatever way
  // its name took, once; every other stream, and every stream on Windows:
  // cannot tell.
  bool IdentifyOpenedStream(const vtr_CUtilStr& name, int mode, int flags, vtr_CUtilStream* stream,
                            vtr_CCompResMgrIdentity& out) override;
  // See vtr_CCompResMgr: lists identity's path as opened.
  void NoteRequest(const vtr_CUtilStr& location, const vtr_CUtilStr& name, int mode, int flags,
                   const vtr_CCompResMgrIdentity& identity, vtr_CUtilNotifRecv* recv) override;

  // The real paths of the files opened so far, in the order opened.
  int GetOpenedCount() const noexcept { return Opened.GetCount(); }
  const vtr_CUtilStr& GetOpened(int index) const { return Opened[index]; }

  // Whether name is spelled as a relative path that cannot leave its root:
  // not empty, no zero byte, no leading "/", no backslash, no drive prefix,
  // no ".." part. Links are not looked at here.
  static bool IsContainedName(const vtr_CUtilStr& name) noexcept;

 private:
  // Report name as missing, as refused by the system, as too long, at
  // location (or throw without a handler).
  void ErrorNotFound(const vtr_CUtilStr& location, const vtr_CUtilStr& name);
  void ErrorOpenFailed(const vtr_CUtilStr& location, const vtr_CUtilStr& name, const vtr_CUtilStr& reason);
  void ErrorNameTooLong(const vtr_CUtilStr& location, const vtr_CUtilStr& name);
  void Report(const vtr_CUtilMsg& msg);
  // Root index, opened at the first call; null while it cannot be opened.
  vtr_CUtilFileFolder* FolderOf(int index);

  vtr_CUtilMsgHandler* Handler;  // not owned
  bool FollowLinks;
  vtr_CUtilArray<vtr_CUtilStr> Roots;
  vtr_CUtilArray<vtr_CUtilRef<vtr_CUtilFileFolder>> Folders;  // one per root, null until opened
  vtr_CUtilArray<vtr_CUtilStr> Opened;
  // The stream OpenStream gave last, only compared (never held: the caller
  // has the one reference), with its identity, until IdentifyOpenedStream
  // is asked or the next one is opened.
  const vtr_CUtilStream* LastOpened = nullptr;
  vtr_CCompResMgrIdentity LastIdentity;
};

#endif
