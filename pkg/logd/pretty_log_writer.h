// The byte sink at the end of the shared logger. It passes lines through untouched, except
// lines that carry an error's detailed form under "errorVerbose": those are rewritten so that
// the error's own stack replaces the logging call's stack and shows as real lines.
#pragma once

#include <memory>
#include <string_view>

#include "platform/log/writer.h"

namespace logd {

class prettyLogWriter final : public logging::ByteWriter {
 public:
  explicit prettyLogWriter(std::shared_ptr<logging::ByteWriter> out_) : out(std::move(out_)) {}

  // `p` is one whole log line. Returns what `out` reported for the bytes handed to it: the
  // line as received, or the rewritten line.
  logging::WriteResult Write(std::string_view p) override;

  std::shared_ptr<logging::ByteWriter> out;
};

// A writer on the process's standard output.
std::shared_ptr<logging::ByteWriter> NewPrettyLogWriter();

}  // namespace logd
