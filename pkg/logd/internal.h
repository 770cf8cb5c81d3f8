// The package's private steps, reachable for its tests.
#pragma once

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/log/logger.h"
#include "platform/log/writer.h"

namespace logd::internal {

// The level named by "LOG_LEVEL"; info when it names none.
logging::Level readLogLevelFromEnv();
// The level a "LOG_LEVEL" text names: a level word in lower or upper case, or any case once
// lowered; info for the empty text and for any other.
logging::Level levelFromText(std::string_view text);

// The production JSON logger on `out` with a fixed threshold.
logging::Logger createLogger(std::shared_ptr<logging::ByteWriter> out, logging::Level level);

// Decodes one JSON value as the operator's other tools read it: every number a double
// (a number beyond the double range fails), invalid UTF-8 and lone surrogate escapes as
// U+FFFD, the last of repeated keys kept, whitespace after the value allowed, arrays and
// objects nested up to kDecodeMaxDepth deep.
inline constexpr size_t kDecodeMaxDepth = 10000;
[[nodiscard]] std::expected<boost::json::value, errors::Error> decodeLine(
    std::string_view p, boost::json::storage_ptr storage);

// False when `p` provably cannot carry a top-level "errorVerbose" key, decoded or not.
bool mayCarryErrorVerbose(std::string_view p);

// Moves a top-level "errorVerbose" to "stacktrace". Returns the map, or null when it has
// no such key.
boost::json::object* setErrorVerboseAsStacktrace(boost::json::object& map);

// The line rewritten with "errorVerbose" as its "stacktrace", compact and with sorted keys;
// nothing when the line has no "errorVerbose". An error means the line is no JSON object (or
// could not be encoded) and is to be written as received.
[[nodiscard]] std::expected<std::optional<std::string>, errors::Error> removeDuplicatedStacktrace(
    std::string_view p);

// Escaped line feeds and tabs become real ones, and one line feed is appended.
std::string correctLineEndings(std::string_view p);

}  // namespace logd::internal
