/*
 * Appends one entry to b.line as a compact JSON object and a newline, keys in a fixed order,
 * without clearing what the line already holds.
 */
#include "platform/log/lines_internal.h"
#include "platform/log/timestamp_internal.h"
#include "platform/log/values_internal.h"

namespace logging::internal {

void EncodeJsonLine(const Entry& entry, const LoggerContext& context, Buffers& b) {
  Line& line = b.line;
  // Level words are plain ASCII: nothing in them to escape.
  line.Append("{\"level\":\"");
  line.Append(LevelWord(entry.level));
  line.Append("\",\"ts\":\"");
  AppendLocalTimestamp(line, entry.time);
  if (!context.name.empty()) AppendQuoted(b, ",\"logger\":", context.name, {});
  AppendQuoted(b, ",\"msg\":", entry.message, {});
  // Fixed pairs come already encoded, so they are copied as they are, and the comma is written
  // only when there are some.
  if (!context.fixed.empty()) {
    line.Append(',');
    line.Append(context.fixed);
  }
  for (size_t i = 0; i < entry.pairs.size(); i += 2) {
    AppendPair(b, ",", false, entry.pairs[i].AsString(), entry.pairs[i + 1], true);
  }
  // A null pointer and an error that tests false both leave the key out.
  if (entry.error && *entry.error) AppendErrorPair(b, ",", false, "error", *entry.error);
  if (entry.stack) AppendQuoted(b, ",\"stacktrace\":", entry.stack->Render(), {});
  line.Append("}\n");
}

}  // namespace logging::internal
