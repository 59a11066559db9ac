// Windows only: UTF-8 paths handed to the system's wide calls, system
// handles held by objects, and the system's own name of an open file.
// Shared by the file stream, the folder files and the tool; not installed,
// since no client of the libraries needs it.
#ifndef VTR_UTIL_WINPATH_H
#define VTR_UTIL_WINPATH_H

#ifdef _WIN32

#include "util/util_array.h"
#include "util/util_export.h"
#include "util/util_str.h"

#include <windows.h>

// A UTF-8 path as the wide text the system's calls take, so that every
// name reaches the file system as written, whatever the process's code page.
class VTR_UTIL_API vtr_CUtilWinPath {
 public:
  // Get() is null when utf8 is null, empty or not valid UTF-8.
  explicit vtr_CUtilWinPath(const char* utf8);
  vtr_CUtilWinPath(const vtr_CUtilWinPath&) = delete;
  vtr_CUtilWinPath& operator=(const vtr_CUtilWinPath&) = delete;
  const wchar_t* Get() const noexcept { return Chars.Get(); }

  // The UTF-8 form of count wide characters; false (out left alone) when
  // they have none (an unpaired surrogate).
  static bool Utf8Of(const wchar_t* text, int count, vtr_CUtilStr& out);
  // The system's final name of the open file or folder, every link and
  // junction resolved, as the system gives it ("\\?\C:\..." or
  // "\\?\UNC\server\share\..."), with its length; false when the handle has
  // none (a device, a pipe, a console).
  static bool FinalPathOf(HANDLE handle, vtr_CUtilOwnArray<wchar_t>& path, int& length);
  // A final name as people write it, in UTF-8: "C:\..." or "\\server\...".
  static bool DisplayPathOf(const wchar_t* finalPath, int length, vtr_CUtilStr& out);
  // The errno value that stands for the system's error code (GetLastError),
  // for messages in the form every other failure takes.
  static int ErrnoOf(DWORD error) noexcept;

 private:
  vtr_CUtilOwnArray<wchar_t> Chars;
};

// Owns one system handle (or none), closed on every path.
class vtr_CUtilWinHandle {
 public:
  vtr_CUtilWinHandle() noexcept : Handle(INVALID_HANDLE_VALUE) {}
  explicit vtr_CUtilWinHandle(HANDLE handle) noexcept : Handle(handle) {}
  vtr_CUtilWinHandle(const vtr_CUtilWinHandle&) = delete;
  vtr_CUtilWinHandle& operator=(const vtr_CUtilWinHandle&) = delete;
  ~vtr_CUtilWinHandle() { Reset(INVALID_HANDLE_VALUE); }
  void Reset(HANDLE handle) noexcept {
    if (Handle != INVALID_HANDLE_VALUE && Handle != nullptr) CloseHandle(Handle);
    Handle = handle;
  }
  HANDLE Get() const noexcept { return Handle; }
  bool IsOpen() const noexcept { return Handle != INVALID_HANDLE_VALUE && Handle != nullptr; }
  HANDLE Release() noexcept {
    HANDLE h = Handle;
    Handle = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE Handle;
};

#endif
#endif
