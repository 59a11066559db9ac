#include "comp/comp_resmgr_dir.h"

#include "util/util_filefolder.h"
#include "util/util_strbuf.h"
#include "util/util_streamfile.h"
#include "util/util_strutil.h"

#include <cstring>

#ifndef _WIN32
#include <climits>
#endif

namespace {

const char OpenFailedCode[] = "util/stream/util_streamfile.open_failed";

// How many bytes of an over-long name a report quotes.
constexpr int QuotedPrefixMax = 40;

// Whether name is longer than any path the system can open: then no root
// can hold it, and it is refused before a path is built of it (a name of
// 256 MiB would otherwise be copied into each root's path and each step of
// the walk). POSIX systems take at most PATH_MAX bytes with the closing
// zero; Windows at most 32767 UTF-16 units, counted here from the UTF-8
// bytes (one per byte that starts a character, two for a four-byte one)
// only as far as the limit, so the count costs no more than the limit.
bool IsLongerThanAnyPath(const vtr_CUtilStr& name) {
#ifdef _WIN32
  constexpr int UnitsMax = 32767;
  if (name.GetLength() <= UnitsMax) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name.GetChars());
  const unsigned char* end = p + name.GetLength();
  int units = 0;
  for (; p < end && units <= UnitsMax; ++p) {
    if ((*p & 0xC0) != 0x80) ++units;
    if (*p >= 0xF0) ++units;
  }
  return units > UnitsMax;
#elif defined(PATH_MAX)
  return name.GetLength() >= PATH_MAX;
#else
  (void)name;
  return false;  // no limit known: the system's own refusal is reported
#endif
}

// The first bytes of name, cut before a character that would not fit.
vtr_CUtilStr PrefixOf(const vtr_CUtilStr& name) {
  int length = name.GetLength() < QuotedPrefixMax ? name.GetLength() : QuotedPrefixMax;
  const char* chars = name.GetCharsOrEmpty();
  if (length < name.GetLength())
    while (length > 0 && (static_cast<unsigned char>(chars[length]) & 0xC0) == 0x80) --length;
  return vtr_CUtilStr(chars, length);
}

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

// The identity the engine compares: a file's device, inode, size and two
// times (the last key word unused), with the path and stream name it is
// known by.
void IdentityOf(const vtr_CUtilFileFolder::FileIdentity& file, const vtr_CUtilStr& path, const vtr_CUtilStr& streamName,
                vtr_CCompResMgrIdentity& out) {
  out.Path = path;
  out.StreamName = streamName;
  out.Key[0] = file.Device;
  out.Key[1] = file.Inode;
  out.Key[2] = file.Size;
  out.Key[3] = uint64_t(file.ModifiedNs);
  out.Key[4] = uint64_t(file.ChangedNs);
  out.Key[5] = 0;
  out.Settled = file.Settled;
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
  if (IsLongerThanAnyPath(name)) return ErrorNameTooLong(location, name);
  if (IsContainedName(name)) {
    for (int i = 0; i < Roots.GetCount(); ++i) {
      vtr_CUtilFileFolder* folder = FolderOf(i);
      if (folder == nullptr) continue;
      vtr_CUtilStr realPath;
      // Null: this root does not hold the name (nothing there, no regular
      // file, or only by leaving the root). A name that reaches something
      // the system will not open (a part longer than the file system
      // takes, a file without read permission) is the requester's fault to
      // hear about at its place, as a missing one is; no later root is
      // tried, since the name found its file here.
      vtr_CUtilRef<vtr_CUtilStreamFile> stream;
      try {
        stream.Reset(folder->OpenFile(name, JoinPath(Roots[i], name), FollowLinks, realPath));
      } catch (const vtr_CUtilStreamError& error) {
        if (std::strcmp(error.GetCode().GetCharsOrEmpty(), OpenFailedCode) != 0) throw;
        return ErrorOpenFailed(location, name, error.GetInfoCount() > 2 ? error.GetInfo(2) : vtr_CUtilStr());
      }
      if (stream.Get() == nullptr) continue;
      Opened.Append(realPath);
      vtr_CUtilFileFolder::FileIdentity file;
      LastOpened = nullptr;
      if (vtr_CUtilFileFolder::IdentityOfOpened(*stream, file)) {
        LastOpened = stream.Get();
        IdentityOf(file, realPath, JoinPath(Roots[i], name), LastIdentity);
      }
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
    IdentityOf(file, file.RealPath, JoinPath(Roots[i], name), out);
    return true;
  }
  return false;  // OpenStream would report it missing
}

bool vtr_CCompResMgrDir::IdentifyOpenedStream(const vtr_CUtilStr&, int, int, vtr_CUtilStream* stream,
                                              vtr_CCompResMgrIdentity& out) {
  if (stream == nullptr || stream != LastOpened) return false;
  LastOpened = nullptr;
  out = LastIdentity;
  return true;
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
  Report(msg);
}

void vtr_CCompResMgrDir::ErrorOpenFailed(const vtr_CUtilStr& location, const vtr_CUtilStr& name,
                                         const vtr_CUtilStr& reason) {
  vtr_CUtilMsg msg;
  msg.SetCode("comp/resmgr/comp_resmgr_dir.open_failed");
  msg.SetText("Resource \"[1]\" cannot be opened: [2]. ");
  msg.AddInfo(location);
  msg.AddInfo(name);
  msg.AddInfo(reason);
  Report(msg);
}

void vtr_CCompResMgrDir::ErrorNameTooLong(const vtr_CUtilStr& location, const vtr_CUtilStr& name) {
  vtr_CUtilMsg msg;
  msg.SetCode("comp/resmgr/comp_resmgr_dir.name_too_long");
  msg.SetText("Resource name \"[1]...\" of [2] bytes is longer than any path the system can open. ");
  msg.AddInfo(location);
  msg.AddInfo(PrefixOf(name));
  msg.AddInfo(vtr_CUtilStrUtil::StrOfIntps(name.GetLength(), 0, 0));
  Report(msg);
}

void vtr_CCompResMgrDir::Report(const vtr_CUtilMsg& msg) {
  if (Handler == nullptr) throw msg;
  Handler->Report(2, msg);
}
