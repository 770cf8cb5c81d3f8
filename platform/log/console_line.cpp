/*
 * Appends one entry to the line buffer as tab-separated time, level and message, then a braced
 * list of fixed pairs, call pairs and error, with the stack on the lines below.
 */
#include "platform/log/lines_internal.h"
#include "platform/log/values_internal.h"

namespace logging::internal {

void EncodeConsoleLine(const Entry& entry, const LoggerContext& context, Buffers& b) {
  Line& line = b.line;
  AppendEpochSeconds(b, entry.time);
  line.Append('\t');
  line.Append(LevelWordUpper(entry.level));
  line.Append('\t');
  line.Append(entry.message);
  // The pointer is null for entries without an error, and the error it points to may itself be
  // empty; neither opens the braces.
  const bool has_error = entry.error && *entry.error;
  if (!context.fixed.empty() || !entry.pairs.empty() || has_error) {
    line.Append("\t{");
    std::string_view before;  // nothing before the first pair, ", " before every other
    if (!context.fixed.empty()) {
      line.Append(context.fixed);
      before = ", ";
    }
    for (size_t i = 0; i < entry.pairs.size(); i += 2) {
      AppendPair(b, before, true, entry.pairs[i].AsString(), entry.pairs[i + 1], true);
      before = ", ";
    }
    if (has_error) AppendErrorPair(b, before, true, "error", *entry.error);
    line.Append('}');
  }
  if (entry.stack) {
    line.Append('\n');
    line.Append(entry.stack->Render());
  }
  line.Append('\n');
}

}  // namespace logging::internal
