// The name maps the library uses, instantiated once. The declaration of the
// instantiation in lib_stream_prepro.h carries the export.
#include "lib/stream/lib_stream_prepro_namemap.h"

template class vtr_CLibStreamPreproNameMap<vtr_CUtilStr>;
