/*
 * Converts paths between UTF-8 and the wide text of Windows calls, finds the resolved name of an
 * open handle, and maps system errors to errno values. The text conversions and the name query
 * call the system twice: once without a buffer to learn the size, then into an array of that size.
 * FinalPathOf yields wide text that DisplayPathOf strips of its prefix and passes to Utf8Of.
 */
#ifdef _WIN32

#include "util/util_winpath.h"

#include "util/util_strbuf.h"

#include <cerrno>
#include <cwchar>

vtr_CUtilWinPath::vtr_CUtilWinPath(const char* utf8) {
  if (utf8 == nullptr || *utf8 == '\0') return;
  // Length -1 makes the count include the terminating zero, so Chars ends up terminated.
  int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (count <= 0) return;
  Chars.Reset(vtr_CUtilOwnArray<wchar_t>::New(std::size_t(count)));
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, Chars.Get(), count) != count) Chars.Reset();
}

bool vtr_CUtilWinPath::Utf8Of(const wchar_t* text, int count, vtr_CUtilStr& out) {
  // WideCharToMultiByte fails on a length of 0, so empty text must be answered first.
  if (count == 0) {
    out = vtr_CUtilStr();
    return true;
  }
  int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, count, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  vtr_CUtilOwnArray<char> chars(vtr_CUtilOwnArray<char>::New(std::size_t(bytes)));
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, count, chars.Get(), bytes, nullptr, nullptr) != bytes)
    return false;
  // An explicit count adds no terminating zero, so the length has to be passed along.
  out = vtr_CUtilStr(chars.Get(), bytes);
  return true;
}

bool vtr_CUtilWinPath::FinalPathOf(HANDLE handle, vtr_CUtilOwnArray<wchar_t>& path, int& length) {
  const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  DWORD count = GetFinalPathNameByHandleW(handle, nullptr, 0, flags);
  if (count == 0) return false;
  path.Reset(vtr_CUtilOwnArray<wchar_t>::New(count));
  DWORD got = GetFinalPathNameByHandleW(handle, path.Get(), count, flags);
  // On success got leaves out the terminating zero that count includes: "\\?\C:\a" gives count 9,
  // got 8. A got of count or more means the name outgrew the buffer between the calls.
  if (got == 0 || got >= count) return false;
  length = int(got);
  return true;
}

bool vtr_CUtilWinPath::DisplayPathOf(const wchar_t* finalPath, int length, vtr_CUtilStr& out) {
  static const wchar_t uncPrefix[] = L"\\\\?\\UNC\\";
  static const wchar_t longPrefix[] = L"\\\\?\\";
  // Tested before the shorter prefix, which also matches here and would leave "UNC\server\share".
  if (length >= 8 && std::wcsncmp(finalPath, uncPrefix, 8) == 0) {
    // \\?\UNC\server -> \\server: the two backslashes are the prefix's own.
    vtr_CUtilStr rest;
    if (!Utf8Of(finalPath + 8, length - 8, rest)) return false;
    vtr_CUtilStrBuf buf;
    buf.AppendChars("\\\\");
    buf.AppendChars(rest.GetCharsOrEmpty(), rest.GetLength());
    out = vtr_CUtilStr(buf);
    return true;
  }
  if (length >= 4 && std::wcsncmp(finalPath, longPrefix, 4) == 0) return Utf8Of(finalPath + 4, length - 4, out);
  return Utf8Of(finalPath, length, out);
}

int vtr_CUtilWinPath::ErrnoOf(DWORD error) noexcept {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    // Unlisted codes, even 0, still give a nonzero errno.
    default:
      return EIO;
  }
}

#endif
