// Reachable for the tests and fuzz targets of the logging core: the line encoder of values
// and the slow reference it is held to.
#pragma once

#include <string>
#include <string_view>

#include "platform/log/core.h"
#include "platform/log/logger.h"

namespace logging::internal {

// The pair `"key":value` (console: `"key": value`) as the line encoder writes it.
std::string EncodePair(Encoding encoding, std::string_view key, const Value& v, bool call);

// The same through the general JSON writer, one value at a time: slow, and plain enough to
// read as the definition of each value's form.
std::string ReferencePair(Encoding encoding, std::string_view key, const Value& v, bool call);

}  // namespace logging::internal
