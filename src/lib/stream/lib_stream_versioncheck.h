// Start-up of the stream library. Loading the library runs exactly one
// static initializer, in lib_stream_versioncheck.cpp: it calls the system
// layer's build-configuration check once with the path of that file, as the
// build gives it, and the configuration string below. Nothing else happens
// at load or unload.
#ifndef VTR_LIB_STREAM_VERSIONCHECK_H
#define VTR_LIB_STREAM_VERSIONCHECK_H

#define VTR_LIB_STREAM_BUILD_CONFIG "vantor_c164x12u_fwin32vc7x1release"

#endif
