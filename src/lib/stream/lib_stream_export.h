// Export control for the stream library.
#ifndef VTR_LIB_STREAM_EXPORT_H
#define VTR_LIB_STREAM_EXPORT_H

#if defined(_WIN32)
#  if defined(VTR_LIB_STREAM_BUILD)
#    define VTR_LIB_STREAM_API __declspec(dllexport)
#  else
// Without VTR_LIB_STREAM_BUILD, marked symbols are expected from a DLL.
#    define VTR_LIB_STREAM_API __declspec(dllimport)
#  endif
#else
// Overrides -fvisibility=hidden, so marked symbols stay exported.
#  define VTR_LIB_STREAM_API __attribute__((visibility("default")))
#endif

#endif
