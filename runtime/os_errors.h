// How the operating system's refusals and device failures become error
// numbers; every file operation goes through here.
#pragma once

#include <string>

#include "runtime/platform.h"
#include "runtime/run_error.h"

namespace rt {

// The error number for an errno value.
int errorFromErrno(int errnoValue);

// Raises the error for a refusal of a call on `path`. A missing file
// whose directory is missing too is "path not found".
[[noreturn]] void raiseFileError(Platform& os, int errnoValue, const std::string& path,
                                 const Where& where);

}  // namespace rt
