// Export control for the system layer. Everything not marked VTR_SYS_API is
// hidden from the shared library's interface.
#ifndef VTR_SYS_EXPORT_H
#define VTR_SYS_EXPORT_H

#if defined(_WIN32)
#  if defined(VTR_SYS_BUILD)
#    define VTR_SYS_API __declspec(dllexport)
#  else
#    define VTR_SYS_API __declspec(dllimport)
#  endif
#else
#  define VTR_SYS_API __attribute__((visibility("default")))
#endif

#endif
