// Moved to runtime/testing/; this name stays only until the end-to-end
// support, owned elsewhere for now, includes the new one.
#pragma once

#include "runtime/testing/test_support.h"  // IWYU pragma: export
