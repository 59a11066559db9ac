// Subcommands that have not landed yet answer with a usage error.
#include "tool_common.h"

