// Any bytes through the pretty log writer: no crash, exactly one write, and the output is
// either the input unchanged or the rewrite of a JSON object that carried "errorVerbose",
// and the lines the writer passes without decoding are lines the rewrite leaves alone.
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

  auto rewritten = logd::internal::removeDuplicatedStacktrace(line);
  if (rewritten && *rewritten) {
    const std::string& text = **rewritten;
    if (!logd::internal::mayCarryErrorVerbose(line)) abort();
    if (recorder->text != logd::internal::correctLineEndings(text)) abort();
    if (text.empty() || text.front() != '{' || text.back() != '}') abort();
    if (text.find("\"errorVerbose\"") != std::string::npos &&
        text.find("\"stacktrace\"") == std::string::npos) {
      abort();
    }
  } else if (recorder->text != line) {
    abort();
  }
  return 0;
}
