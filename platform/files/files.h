// File output with the error texts users see: "<step> <name>: <system description>".
#pragma once

#include <sys/types.h>
#include <string_view>

#include "platform/errors/errors.h"

namespace files {

// Opens `path` for writing only, creating it with `mode` (reduced by the umask) when missing
// and cutting an existing file to length zero (it keeps its mode and owner), writes all of
// `data` and closes it. Errors read "open <path>: ...", "write <path>: ...",
// "close <path>: ..." or "short write".
errors::Error WriteFile(std::string_view path, std::string_view data, mode_t mode);

// The system's description of an errno value, starting in lower case as error texts do
// ("permission denied", "no space left on device").
std::string SystemDescription(int errno_value);

}  // namespace files
