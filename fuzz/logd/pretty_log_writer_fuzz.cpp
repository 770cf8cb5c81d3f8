// Any bytes through the pretty log writer: no crash, exactly one write, and the output is
// either the input unchanged or the rewrite of a JSON object that carried "errorVerbose";
// the flat-line shortcut agrees with the full decode.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pkg/logd/internal.h"
#include "pkg/logd/pretty_log_writer.h"

namespace {

class Recorder final : public logging::ByteWriter {
 public:
  logging::WriteResult Write(std::string_view data) override {
    ++writes;
    text.assign(data);
    return {data.size(), {}};
  }
  int writes = 0;
  std::string text;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto recorder = std::make_shared<Recorder>();
  logd::prettyLogWriter writer(recorder);
  logging::WriteResult result = writer.Write(line);
  if (recorder->writes != 1 || result.error || result.count != recorder->text.size()) abort();

  // The shortcut must agree with the full path on every input.
  std::string rewritten;
  auto full = logd::internal::removeDuplicatedStacktrace(line, rewritten);
  if (full && *full) {
    if (!logd::internal::mayCarryErrorVerbose(line)) abort();
    if (recorder->text != logd::internal::correctLineEndings(rewritten)) abort();
    if (rewritten.empty() || rewritten.front() != '{' || rewritten.back() != '}') abort();
    if (rewritten.find("\"errorVerbose\"") != std::string::npos &&
        rewritten.find("\"stacktrace\"") == std::string::npos) {
      abort();
    }
  } else if (recorder->text != line) {
    abort();
  }

  // The flat-line rewrite, where it applies, gives the bytes of the full decode.
  std::string flat;
  if (std::optional<bool> shortcut = logd::internal::rewriteFlatLine(line, flat)) {
    std::string decoded;
    auto reference = logd::internal::decodeAndRewrite(line, decoded);
    if (!reference || *reference != *shortcut || decoded != flat) abort();
  } else if (!flat.empty()) {
    abort();
  }
  return 0;
}
