#include "pkg/logd/pretty_log_writer.h"

#include <algorithm>
#include <array>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value_stack.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "pkg/logd/internal.h"
#include "platform/bytes/bytes.h"
#include "platform/json/json.h"
#include "platform/log/scratch.h"
#include "platform/strings/strings.h"

namespace logd {
namespace internal {
namespace {

using HighBytes = bytes::Set<bytes::kHigh>;

// Every byte that starts no well-formed sequence becomes U+FFFD, one per byte.
void ReplaceInvalidUtf8(std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  // ASCII is always well-formed.
  size_t i = bytes::FindFirst<HighBytes>(text);
  while (i < n) {
    size_t len = strings::Utf8SequenceLength(s + i, n - i);
    if (len == 0) break;
    i += len;
  }
  if (i == n) return;
  std::string fixed(text, 0, i);
  while (i < n) {
    size_t len = strings::Utf8SequenceLength(s + i, n - i);
    if (len == 0) {
      fixed += "\xEF\xBF\xBD";
      ++i;
    } else {
      fixed.append(text, i, len);
      i += len;
    }
  }
  text = std::move(fixed);
}

// Position of the first backslash at or after `from`, or `n`. Lines with call stacks hold
// dozens of escapes a few bytes apart, where a library search per escape costs more than
// the inline scan.
size_t FindBackslash(const char* p, size_t n, size_t from) {
  return bytes::FindFirst<bytes::Set<0, '\\'>>(std::string_view(p, n), from);
}

bool HasEscapedUnit(std::string_view p) {
  for (size_t i = FindBackslash(p.data(), p.size(), 0); i + 1 < p.size();
       i = FindBackslash(p.data(), p.size(), i + 2)) {
    if (p[i + 1] == 'u') return true;
  }
  return false;
}

bool IsAscii(std::string_view p) { return bytes::FindFirst<HighBytes>(p) == p.size(); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at p[i], or -1.
int EscapedUnit(std::string_view p, size_t i) {
  if (i + 6 > p.size() || p[i] != '\\' || p[i + 1] != 'u') return -1;
  int unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = HexValue(p[k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

// The parser refuses a surrogate escape that is not half of a pair; the reader we match
// takes it as U+FFFD. Rewriting such an escape as \ufffd (same length) gives that reading.
// Outside strings a backslash is a syntax error before and after, so scanning escapes
// without tracking strings is safe.
bool ReplaceLoneSurrogates(std::string_view p, std::string& copy) {
  bool changed = false;
  for (size_t i = FindBackslash(p.data(), p.size(), 0); i < p.size();
       i = FindBackslash(p.data(), p.size(), i)) {
    int unit = EscapedUnit(p, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      i += unit < 0 ? 2 : 6;
      continue;
    }
    int next = EscapedUnit(p, i + 6);
    if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      i += 12;
      continue;
    }
    if (!changed) {
      copy.assign(p);
      changed = true;
    }
    copy.replace(i + 2, 4, "fffd");
    i += 6;
  }
  return changed;
}

// A parse handler that builds the value the way the operator's other tools decode lines.
class GoHandler {
 public:
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  // `check_utf8` false: the input is ASCII, so every string is well-formed UTF-8 (escapes
  // decode to well-formed sequences, lone surrogates having been replaced before).
  void Reset(boost::json::storage_ptr storage, bool check_utf8) {
    check_utf8_ = check_utf8;
    stack_.reset(std::move(storage));
    text_.clear();
    number_.clear();
  }
  boost::json::value Release() { return stack_.release(); }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) { return true; }
  bool on_object_end(std::size_t n, boost::system::error_code&) {
    stack_.push_object(n);
    return true;
  }
  bool on_array_begin(boost::system::error_code&) { return true; }
  bool on_array_end(std::size_t n, boost::system::error_code&) {
    stack_.push_array(n);
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    PushWhole(s, [&](auto whole) { stack_.push_key(whole); });
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    PushWhole(s, [&](auto whole) { stack_.push_string(whole); });
    return true;
  }
  bool on_number_part(boost::json::string_view s, boost::system::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, boost::json::string_view s, boost::system::error_code& ec) {
    return Number(s, ec);
  }
  bool on_uint64(std::uint64_t, boost::json::string_view s, boost::system::error_code& ec) {
    return Number(s, ec);
  }
  bool on_double(double, boost::json::string_view s, boost::system::error_code& ec) {
    return Number(s, ec);
  }
  bool on_bool(bool b, boost::system::error_code&) {
    stack_.push_bool(b);
    return true;
  }
  bool on_null(boost::system::error_code&) {
    stack_.push_null();
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

 private:
  // Every number is a double, read from its text with correct rounding. Beyond the double
  // range it is an error; below it, zero.
  bool Number(boost::json::string_view s, boost::system::error_code& ec) {
    number_.append(s.data(), s.size());
    double d = 0;
    const char* first = number_.data();
    const char* last = first + number_.size();
    auto res = std::from_chars(first, last, d);
    if (res.ec == std::errc::result_out_of_range) {
      d = std::strtod(number_.c_str(), nullptr);
      if (std::isinf(d)) {
        ec = boost::json::error::exponent_overflow;
        return false;
      }
    } else if (res.ec != std::errc() || res.ptr != last) {
      ec = boost::json::error::syntax;
      return false;
    }
    number_.clear();
    stack_.push_double(d);
    return true;
  }

  // Hands `push` the whole key or string: `s` alone when it came in one piece and needs no
  // mending, else the parts gathered in text_ with invalid UTF-8 replaced.
  template <typename Push>
  void PushWhole(boost::json::string_view s, Push push) {
    if (!check_utf8_ && text_.empty()) {
      push(s);
      return;
    }
    text_.append(s.data(), s.size());
    if (check_utf8_) ReplaceInvalidUtf8(text_);
    push(boost::json::string_view(text_.data(), text_.size()));
    text_.clear();
  }

  boost::json::value_stack stack_;
  bool check_utf8_ = true;
  std::string text_;
  std::string number_;
};

boost::json::parse_options DecodeOptions() {
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;  // replaced by U+FFFD in the handler
  options.max_depth = 10000;
  return options;
}

using Parser = boost::json::basic_parser<GoHandler>;

}  // namespace

namespace {

struct ParserSlot {
  Parser parser{DecodeOptions()};
};

struct Arena {
  std::array<unsigned char, 16384> bytes;
};

}  // namespace

struct WriteBuffers {
  std::string encoded;  // the re-encoded map
  std::string line;     // the text handed on
};

std::expected<boost::json::value, errors::Error> decodeLine(std::string_view p,
                                                            boost::json::storage_ptr storage) {
  logging::Scratch<ParserSlot> slot;
  logging::Scratch<std::string> escaped;
  std::string_view input = p;
  if (HasEscapedUnit(p) && ReplaceLoneSurrogates(p, *escaped)) {
    input = *escaped;
  }
  Parser& parser = slot->parser;
  parser.reset();
  parser.handler().Reset(std::move(storage), !IsAscii(input));
  boost::system::error_code ec;
  size_t used = parser.write_some(false, input.data(), input.size(), ec);
  // The parser stops after the value; only whitespace may follow it.
  if (!ec && input.find_first_not_of(" \t\r\n", used) != std::string_view::npos) {
    ec = boost::json::error::extra_data;
  }
  if (ec) {
    parser.reset();
    return std::unexpected(errors::WithStack(errors::New("invalid JSON: " + ec.message())));
  }
  return parser.handler().Release();
}

boost::json::object* setErrorVerboseAsStacktrace(boost::json::object& map) {
  auto it = map.find("errorVerbose");
  if (it == map.end()) return nullptr;
  boost::json::value verbose = std::move(it->value());
  map.erase(it);
  map["stacktrace"] = std::move(verbose);
  return &map;
}

namespace {

// The common rewrite, done without building a value: a flat object whose values are
// strings, booleans or null, whose keys need no escapes, and whose strings are printable
// ASCII holding only the escapes \" \\ \n \r \t. Such a string is written back as it
// was read, but for "<", ">" and "&", so the rewrite only sorts and copies.

// JSON whitespace.
inline size_t SkipSpace(std::string_view p, size_t i) {
  while (i < p.size() && (p[i] == ' ' || p[i] == '\t' || p[i] == '\n' || p[i] == '\r')) ++i;
  return i;
}

inline bool IsHtmlByte(char c) { return c == '<' || c == '>' || c == '&'; }

// What ends a run of a string's bytes that is written back as read.
using StringStops = bytes::Set<bytes::kControl | bytes::kHigh, '"', '\\', '<', '>', '&'>;

// For a string token at p[i] (a quotation mark), the position after its closing mark when
// its text is written back as read but for "<", ">" and "&" (counted into `html`); 0 when
// not, or when it does not end.
size_t CopyableStringEnd(std::string_view p, size_t i, bool escapes, size_t& html) {
  const char* s = p.data();
  const size_t n = p.size();
  ++i;
  while (true) {
    // The runs that need no look are skipped a block at a time.
    i = bytes::FindFirst<StringStops>(p, i);
    if (i >= n) return 0;
    char c = s[i];
    if (c == '"') return i + 1;
    if (IsHtmlByte(c)) {
      ++html;
      ++i;
      continue;
    }
    if (c != '\\' || !escapes || i + 1 >= n) return 0;
    char e = s[i + 1];
    if (e != '"' && e != '\\' && e != 'n' && e != 'r' && e != 't') return 0;
    i += 2;
  }
}

// Copies `text`, with "<", ">" and "&" as the writer escapes them when `html`.
inline char* CopyToken(char* o, std::string_view text, bool html) {
  if (!html) {
    std::memcpy(o, text.data(), text.size());
    return o + text.size();
  }
  for (char c : text) {
    if (IsHtmlByte(c)) {
      std::memcpy(o, c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026", 6);
      o += 6;
    } else {
      *o++ = c;
    }
  }
  return o;
}

struct FlatMember {
  std::string_view key;    // without quotation marks
  std::string_view value;  // the token as written
  bool key_html;           // whether they hold "<", ">" or "&"
  bool value_html;
};

constexpr size_t kMaxFlatMembers = 64;

void SortMembers(FlatMember* m, size_t n) {
  // Insertion sort: lines hold a handful of keys.
  for (size_t i = 1; i < n; ++i) {
    FlatMember x = m[i];
    size_t j = i;
    for (; j > 0 && x.key < m[j - 1].key; --j) m[j] = m[j - 1];
    m[j] = x;
  }
}

}  // namespace

std::optional<bool> rewriteFlatLine(std::string_view p, std::string& out) {
  std::array<FlatMember, kMaxFlatMembers> members;
  size_t count = 0;
  size_t html = 0;  // "<", ">" and "&" in keys and strings, each written in six bytes
  size_t i = SkipSpace(p, 0);
  if (i >= p.size() || p[i] != '{') return std::nullopt;
  i = SkipSpace(p, i + 1);
  if (i < p.size() && p[i] == '}') {
    ++i;
  } else {
    while (true) {
      if (i >= p.size() || p[i] != '"') return std::nullopt;
      size_t before = html;
      size_t key_end = CopyableStringEnd(p, i, false, html);
      if (key_end == 0) return std::nullopt;
      bool key_html = html != before;
      std::string_view key = p.substr(i + 1, key_end - i - 2);
      i = SkipSpace(p, key_end);
      if (i >= p.size() || p[i] != ':') return std::nullopt;
      i = SkipSpace(p, i + 1);
      size_t value_end = 0;
      std::string_view rest = p.substr(std::min(i, p.size()));
      before = html;
      if (rest.starts_with('"')) {
        value_end = CopyableStringEnd(p, i, true, html);
      } else if (rest.starts_with("true") || rest.starts_with("null")) {
        value_end = i + 4;
      } else if (rest.starts_with("false")) {
        value_end = i + 5;
      }
      if (value_end == 0 || count == kMaxFlatMembers) return std::nullopt;
      members[count++] = {key, p.substr(i, value_end - i), key_html, html != before};
      i = SkipSpace(p, value_end);
      if (i < p.size() && p[i] == ',') {
        i = SkipSpace(p, i + 1);
        continue;
      }
      if (i < p.size() && p[i] == '}') {
        ++i;
        break;
      }
      return std::nullopt;
    }
  }
  if (SkipSpace(p, i) != p.size()) return std::nullopt;

  // Repeated keys are left to the full decode, which keeps the last of them.
  SortMembers(members.data(), count);
  size_t verbose = count;
  for (size_t k = 0; k < count; ++k) {
    if (k + 1 < count && members[k].key == members[k + 1].key) return std::nullopt;
    if (members[k].key == "errorVerbose") verbose = k;
  }
  if (verbose == count) return false;
  // "errorVerbose" takes the place of any "stacktrace".
  members[verbose].key = "stacktrace";
  members[verbose].key_html = false;
  size_t kept = 0;
  for (size_t k = 0; k < count; ++k) {
    if (k != verbose && members[k].key == "stacktrace") continue;
    members[kept++] = members[k];
  }
  count = kept;
  SortMembers(members.data(), count);

  // An upper bound: a dropped member may have counted some of `html`.
  size_t size = 2 + 5 * html;
  for (size_t k = 0; k < count; ++k) size += members[k].key.size() + members[k].value.size() + 4;
  const size_t start = out.size();
  out.resize_and_overwrite(start + size, [&](char* buf, size_t) {
    char* o = buf + start;
    *o++ = '{';
    for (size_t k = 0; k < count; ++k) {
      if (k > 0) *o++ = ',';
      *o++ = '"';
      o = CopyToken(o, members[k].key, members[k].key_html);
      *o++ = '"';
      *o++ = ':';
      o = CopyToken(o, members[k].value, members[k].value_html);
    }
    *o++ = '}';
    return static_cast<size_t>(o - buf);
  });
  return true;
}

std::expected<bool, errors::Error> decodeAndRewrite(std::string_view p, std::string& out) {
  logging::Scratch<Arena> scratch;
  // Most lines fit the per-thread arena; larger ones spill to the heap.
  boost::json::monotonic_resource arena(scratch->bytes.data(), scratch->bytes.size());
  auto decoded = decodeLine(p, &arena);
  if (!decoded) return std::unexpected(decoded.error());
  boost::json::value& value = *decoded;
  if (value.is_null()) return false;  // an empty map
  if (!value.is_object()) {
    return std::unexpected(errors::WithStack(errors::New(std::string("cannot decode a JSON ") +
                                                         (value.is_array()    ? "array"
                                                          : value.is_string() ? "string"
                                                          : value.is_bool()   ? "boolean"
                                                                              : "number") +
                                                         " into a map")));
  }
  if (setErrorVerboseAsStacktrace(value.get_object()) == nullptr) return false;
  size_t start = out.size();
  json::Writer writer(out, {json::kStandardEscapes, json::FloatForm::kStandard, false});
  json::WriteSorted(writer, value);
  if (!writer.ok()) {
    out.resize(start);
    return std::unexpected(errors::WithStack(errors::New("cannot encode the log line")));
  }
  return true;
}

std::expected<bool, errors::Error> removeDuplicatedStacktrace(std::string_view p,
                                                              std::string& out) {
  if (std::optional<bool> done = rewriteFlatLine(p, out)) return *done;
  return decodeAndRewrite(p, out);
}

void appendCorrectedLineEndings(std::string_view p, std::string& out) {
  // One pass gives what replacing every \n and then every \t gives: the second byte of
  // either pair is never a backslash, so each scan matches every occurrence, and a line feed
  // put in by the first replacement cannot start or end a \t pair.
  const size_t old = out.size();
  const char* in = p.data();
  const size_t n = p.size();
  out.resize_and_overwrite(old + n + 1, [&](char* buf, size_t) {
    char* o = buf + old;
    size_t i = 0;
    while (true) {
      size_t at = FindBackslash(in, n, i);
      if (at > i) std::memcpy(o, in + i, at - i);
      o += at - i;
      if (at >= n) break;
      if (at + 1 >= n) {
        *o++ = '\\';
        break;
      }
      char next = in[at + 1];
      if (next == 'n' || next == 't') {
        *o++ = next == 'n' ? '\n' : '\t';
        i = at + 2;
      } else {
        *o++ = '\\';  // the next byte may start a pair itself
        i = at + 1;
      }
    }
    *o++ = '\n';
    return static_cast<size_t>(o - buf);
  });
}

std::string correctLineEndings(std::string_view p) {
  std::string out;
  appendCorrectedLineEndings(p, out);
  return out;
}

bool mayCarryErrorVerbose(std::string_view p) {
  // The key can only be spelled out or hidden behind \u escapes; a line with neither cannot
  // carry it, and such a line is written as received whether it decodes or not.
  // Searched by their rare bytes: the 'V' of the key and the backslash of an escape.
  const char* data = p.data();
  const size_t n = p.size();
  for (size_t i = 5; i < n;) {
    const void* hit = std::memchr(data + i, 'V', n - i);
    if (!hit) break;
    size_t at = static_cast<size_t>(static_cast<const char*>(hit) - data);
    if (at + 7 <= n && bytes::Equal(std::string_view(data + at - 5, 12), "errorVerbose")) {
      return true;
    }
    i = at + 1;
  }
  // The escaped byte cannot start an escape itself.
  return HasEscapedUnit(p);
}

}  // namespace internal

logging::WriteResult prettyLogWriter::Write(std::string_view p) {
  if (!out) return {0, errors::NewWithStack("no output set on prettyLogWriter")};
  if (!internal::mayCarryErrorVerbose(p)) return out->Write(p);
  logging::Scratch<internal::WriteBuffers> buffers;
  buffers->encoded.clear();
  buffers->line.clear();
  auto rewritten = internal::removeDuplicatedStacktrace(p, buffers->encoded);
  if (!rewritten || !*rewritten) return out->Write(p);
  internal::appendCorrectedLineEndings(buffers->encoded, buffers->line);
  return out->Write(buffers->line);
}

std::shared_ptr<logging::ByteWriter> NewPrettyLogWriter() {
  return std::make_shared<prettyLogWriter>(logging::Stdout());
}

}  // namespace logd
