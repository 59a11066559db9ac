#include "comp/comp_resmgr_dir.h"

#include "util/util_filefolder.h"
#include "util/util_strbuf.h"
#include "util/util_streamfile.h"

#include <cstring>

namespace {

// Whether c separates path parts in a real path the system gave back. Real
// paths of POSIX systems use '/', Windows ones '\'.
inline bool IsSystemSeparator(char c) { return c == '/' || c == '\\'; }

inline bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// root joined with name by one separator; the empty root is the current
// folder, so the name stands alone. On Windows the name reads in the
// spelling the root was typed in: its '/' become the root's last separator
// ("a\b" and "x/y" give "a\b\x\y"), and a bare drive ("C:", the current
// folder of drive C) takes the name without one.
vtr_CUtilStr JoinPath(const vtr_CUtilStr& root, const vtr_CUtilStr& name) {
  if (root.IsEmpty()) return name;
  const char* rootChars = root.GetChars();
  const int rootLength = root.GetLength();
  char separator = '/';
  bool needsSeparator = !IsSystemSeparator(rootChars[rootLength - 1]);
#ifdef _WIN32
  for (int i = rootLength; i-- > 0;) {
    if (IsSystemSeparator(rootChars[i])) {
      separator = rootChars[i];
      break;
    }
  }
  if (rootLength == 2 && rootChars[1] == ':') needsSeparator = false;
#endif
  vtr_CUtilStrBuf buf;
  buf.AppendChars(rootChars, rootLength);
  if (needsSeparator) buf.AppendChar(separator);
  if (separator == '/') {
    buf.AppendChars(name.GetChars(), name.GetLength());
  } else {
    for (int i = 0; i < name.GetLength(); ++i) buf.AppendChar(name.GetChars()[i] == '/' ? separator : name.GetChars()[i]);
  }
  return vtr_CUtilStr(buf);
}

}  // namespace

vtr_CCompResMgrDir::vtr_CCompResMgrDir(vtr_CUtilMsgHandler* handler) noexcept : Handler(handler), FollowLinks(false) {}

vtr_CCompResMgrDir::~vtr_CCompResMgrDir() = default;

void vtr_CCompResMgrDir::AddRoot(const vtr_CUtilStr& folder) {
  Folders.Append(vtr_CUtilRef<vtr_CUtilFileFolder>());
  Roots.Append(folder);
}

vtr_CUtilFileFolder* vtr_CCompResMgrDir::FolderOf(int index) {
  vtr_CUtilRef<vtr_CUtilFileFolder>& folder = Folders[index];
  // Opened at the first request that needs it and kept for the run; a root
  // that is not there yet is looked for again at the next request.
  if (folder.Get() == nullptr) folder.Reset(vtr_CUtilFileFolder::Open(Roots[index]));
  return folder.Get();
}

bool vtr_CCompResMgrDir::IsContainedName(const vtr_CUtilStr& name) noexcept {
  const char* chars = name.GetChars();
  int length = name.GetLength();
  if (length == 0) return false;
  // A zero byte would cut the name short at the system call: another file.
  if (int(std::strlen(chars)) != length) return false;
  if (chars[0] == '/') return false;
  if (length >= 2 && IsAsciiLetter(chars[0]) && chars[1] == ':') return false;
  if (std::memchr(chars, '\\', size_t(length)) != nullptr) return false;
  for (int start = 0; start <= length;) {
    const char* slash = static_cast<const char*>(std::memchr(chars + start, '/', size_t(length - start)));
    int end = slash != nullptr ? int(slash - chars) : length;
    if (end - start == 2 && chars[start] == '.' && chars[start + 1] == '.') return false;
    start = end + 1;
  }
  return true;
}

void vtr_CCompResMgrDir::OpenStream(const vtr_CUtilStr& location, const vtr_CUtilStr& name, int, int,
                                    vtr_CUtilStr& outStr, vtr_CUtilStream*& outStream, bool& outFlag,
                                    vtr_CUtilNotifRecv*) {
  outStream = nullptr;
  outFlag = false;
  outStr = vtr_CUtilStr();
  if (IsContainedName(name)) {
    for (int i = 0; i < Roots.GetCount(); ++i) {
      vtr_CUtilFileFolder* folder = FolderOf(i);
      if (folder == nullptr) continue;
      vtr_CUtilStr realPath;
      // Null: this root does not hold the name (nothing there, no regular
      // file, or only by leaving the root). A fault of the medium throws.
      vtr_CUtilRef<vtr_CUtilStream> stream(folder->OpenFile(name, JoinPath(Roots[i], name), FollowLinks, realPath));
      if (stream.Get() == nullptr) continue;
      Opened.Append(realPath);
      outStr = realPath;
      outFlag = true;
      outStream = stream.Get();
      vtr_CUtilPtrBase::RefAddOf(outStream);  // the caller's reference
      return;
    }
  }
  ErrorNotFound(location, name);
}

bool vtr_CCompResMgrDir::IdentifyStream(const vtr_CUtilStr& name, int, int, vtr_CCompResMgrIdentity& out) {
  if (!IsContainedName(name)) return false;
  // The roots in OpenStream's order: one that does not hold the name is
  // passed over as OpenStream passes it over, anything else ends the search.
  for (int i = 0; i < Roots.GetCount(); ++i) {
    vtr_CUtilFileFolder* folder = FolderOf(i);
    if (folder == nullptr) continue;
    vtr_CUtilFileFolder::FileIdentity file;
    switch (folder->IdentifyFile(name, file)) {
      case vtr_CUtilFileFolder::Identified::Absent:
        continue;
      case vtr_CUtilFileFolder::Identified::Undecided:
        return false;
      case vtr_CUtilFileFolder::Identified::Regular:
        break;
    }
    out.Path = file.RealPath;
    out.StreamName = JoinPath(Roots[i], name);
    out.Key[0] = file.Device;
    out.Key[1] = file.Inode;
    out.Key[2] = file.Size;
    out.Key[3] = uint64_t(file.ModifiedNs);
    out.Key[4] = uint64_t(file.ChangedNs);
    out.Key[5] = 0;
    out.Settled = file.Settled;
    return true;
  }
  return false;  // OpenStream would report it missing
}

void vtr_CCompResMgrDir::NoteRequest(const vtr_CUtilStr&, const vtr_CUtilStr&, int, int,
                                     const vtr_CCompResMgrIdentity& identity, vtr_CUtilNotifRecv*) {
  Opened.Append(identity.Path);
}

void vtr_CCompResMgrDir::ErrorNotFound(const vtr_CUtilStr& location, const vtr_CUtilStr& name) {
  vtr_CUtilMsg msg;
  msg.SetCode("comp/resmgr/comp_resmgr_dir.not_found");
  msg.SetText("Resource \"[1]\" not found. ");
  msg.AddInfo(location);
  msg.AddInfo(name);
  if (Handler == nullptr) throw msg;
  Handler->Report(2, msg);
}
