// Export control for the utility layer.
#ifndef VTR_UTIL_EXPORT_H
#define VTR_UTIL_EXPORT_H

#if defined(_WIN32)
#  if defined(VTR_UTIL_BUILD)
#    define VTR_UTIL_API __declspec(dllexport)
#  else
#    define VTR_UTIL_API __declspec(dllimport)
#  endif
#else
#  define VTR_UTIL_API __attribute__((visibility("default")))
#endif

#endif
