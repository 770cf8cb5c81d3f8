#include <array>
#include <string>

#include "platform/log/lines.h"
#include "platform/log/timestamp.h"
#include "platform/log/values.h"

namespace logging::internal {
namespace {

// {"level":"info","ts":"
std::string_view JsonLinePrefix(Level level) {
  static const std::array<std::string, 7> prefixes = [] {
    std::array<std::string, 7> all;
    for (int i = 0; i < 7; ++i) {
      all[i] = "{\"level\":\"";
      all[i] += LevelWord(static_cast<Level>(i - 1));
      all[i] += "\",\"ts\":\"";
    }
    return all;
  }();
  int index = static_cast<int>(level) + 1;
  return index >= 0 && index < 7 ? std::string_view(prefixes[index]) : prefixes[1];
}

}  // namespace

void EncodeJsonLine(const Entry& entry, const LoggerContext& context, Buffers& b) {
  Line& line = b.line;
  line.Append(JsonLinePrefix(entry.level));
  AppendLocalTimestamp(line, entry.time);
  if (!context.name.empty()) AppendQuoted(b, ",\"logger\":", context.name, {});
  AppendQuoted(b, ",\"msg\":", entry.message, {});
  if (!context.fixed.empty()) {
    line.Append(',');
    line.Append(context.fixed);
  }
  for (size_t i = 0; i < entry.pairs.size(); i += 2) {
    AppendPair(b, ",", false, entry.pairs[i].AsString(), entry.pairs[i + 1], true);
  }
  if (entry.error && *entry.error) AppendErrorPair(b, ",", false, "error", *entry.error);
  if (entry.stack) AppendQuoted(b, ",\"stacktrace\":", entry.stack->Render(), {});
  line.Append("}\n");
}

}  // namespace logging::internal
