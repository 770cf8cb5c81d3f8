// The operator's process-wide JSON logger. Made on the first Get, with its level from
// "LOG_LEVEL", writing through the pretty log writer to standard output.
#pragma once

#include "platform/log/logger.h"

namespace logd {

// The shared logger; the first call makes it. Safe from any thread.
logging::Logger Get();

}  // namespace logd
