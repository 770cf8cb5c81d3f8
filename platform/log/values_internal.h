// The one encoder of log values: keys, texts, numbers, times, errors and objects written
// straight into the line, for JSON lines and for the pairs of console lines alike.
#pragma once

#include <string_view>

#include "platform/bytes/bytes.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/line_internal.h"
#include "platform/log/logger.h"

namespace logging::internal {

// Copies `text` to `p` when none of its bytes needs escaping in a JSON string (the log writes
// minimal escapes, with json::AppendString when a text has any) and returns the end; null
// otherwise (bytes may have been written, the caller starts over). Looks at each block as
// it copies it; a text shorter than a block is looked at in one step.
inline char* PutIfPlain(char* p, std::string_view text) {
  const char* s = text.data();
  const size_t n = text.size();
  unsigned found = 0;
  if (n >= 16) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      found |= bytes::Block(s + i).Mask<json::MayNeedEscape>();
      bytes::CopyShort(p + i, s + i, 16);
    }
    if (i < n) {
      found |= bytes::Block(s + n - 16).Mask<json::MayNeedEscape>();
      bytes::CopyShort(p + n - 16, s + n - 16, 16);
    }
  } else {
    found = bytes::ShortHas<json::MayNeedEscape>(s, n);
    bytes::CopyShort(p, s, n);
  }
  return found == 0 ? p + n : nullptr;
}

// `before`, the text quoted with escapes where needed, and `after`.
void AppendEscaped(Buffers& b, std::string_view before, std::string_view text,
                   std::string_view after);

[[gnu::always_inline]] inline void AppendQuoted(Buffers& b, std::string_view before,
                                                std::string_view text, std::string_view after) {
  char* p = b.line.Reserve(before.size() + text.size() + after.size() + 2);
  p = Put(p, before);
  *p++ = '"';
  if (char* end = PutIfPlain(p, text)) [[likely]] {
    *end++ = '"';
    b.line.Commit(Put(end, after));
    return;
  }
  AppendEscaped(b, before, text, after);
}

// `before` and the pair `"key":value`; console lines space it as `"key": value` and their
// nested objects as `{"a": 1, "b": 2}`. `call` tells the pairs of a call from fixed pairs:
// only the former get the nested forms of Kubernetes objects and namespaced names. An error
// value is written as AppendErrorPair writes it.
void AppendPair(Buffers& b, std::string_view before, bool console, std::string_view key,
                const Value& v, bool call);

// An error under `key` after `before`: its message; in JSON lines then either "<key>Causes",
// one {"error": ...} object per combined error, or "<key>Verbose" with the detailed form when
// that says more. Console lines show the message only; an empty error is null.
void AppendErrorPair(Buffers& b, std::string_view before, bool console, std::string_view key,
                     const errors::Error& error);

// A time as seconds since the epoch, in the shortest form of a double with exponent notation
// for large values, as console lines start.
void AppendEpochSeconds(Buffers& b, const chronos::Time& time);

}  // namespace logging::internal
