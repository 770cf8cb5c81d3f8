#include "pkg/logd/pretty_log_writer.h"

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
#include "platform/json/json.h"

namespace logd {
namespace internal {
namespace {

// Length of the well-formed UTF-8 sequence at s[0], or 0 when none starts there.
size_t Utf8SequenceLength(const unsigned char* s, size_t n) {
  unsigned char c = s[0];
  if (c < 0x80) return 1;
  auto cont = [&](size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && s[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && s[1] > 0x9F) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && s[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && s[1] > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Every byte that starts no well-formed sequence becomes U+FFFD, one per byte.
void ReplaceInvalidUtf8(std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  // ASCII, eight bytes at a time, is always well-formed.
  for (uint64_t word; i + 8 <= n; i += 8) {
    std::memcpy(&word, s + i, 8);
    if (word & 0x8080808080808080u) break;
  }
  while (i < n) {
    size_t len = Utf8SequenceLength(s + i, n - i);
    if (len == 0) break;
    i += len;
  }
  if (i == n) return;
  std::string fixed(text, 0, i);
  while (i < n) {
    size_t len = Utf8SequenceLength(s + i, n - i);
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

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighs = 0x8080808080808080u;

// Position of the first backslash at or after `from`, or `n`. Eight bytes at a time: lines
// with call stacks hold dozens of escapes a few bytes apart, where a library search per
// escape costs more than the scan.
size_t FindBackslash(const char* p, size_t n, size_t from) {
  size_t i = from;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    uint64_t x = w ^ (kOnes * '\\');
    uint64_t hits = (x - kOnes) & ~x & kHighs;
    if (hits != 0) return i + static_cast<size_t>(__builtin_ctzll(hits) / 8);
  }
  for (; i < n; ++i) {
    if (p[i] == '\\') return i;
  }
  return n;
}

bool HasEscapedUnit(std::string_view p) {
  for (size_t i = FindBackslash(p.data(), p.size(), 0); i + 1 < p.size();
       i = FindBackslash(p.data(), p.size(), i + 2)) {
    if (p[i + 1] == 'u') return true;
  }
  return false;
}

bool IsAscii(std::string_view p) {
  const char* s = p.data();
  size_t i = 0;
  uint64_t high = 0;
  for (; i + 8 <= p.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    high |= w;
  }
  for (; i < p.size(); ++i) high |= static_cast<unsigned char>(s[i]);
  return (high & kHighs) == 0;
}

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
  for (size_t i = 0; i < p.size();) {
    if (p[i] != '\\') {
      ++i;
      continue;
    }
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
    if (!check_utf8_ && text_.empty()) {
      stack_.push_key(s);
      return true;
    }
    text_.append(s.data(), s.size());
    if (check_utf8_) ReplaceInvalidUtf8(text_);
    stack_.push_key(text_);
    text_.clear();
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    if (!check_utf8_ && text_.empty()) {
      stack_.push_string(s);
      return true;
    }
    text_.append(s.data(), s.size());
    if (check_utf8_) ReplaceInvalidUtf8(text_);
    stack_.push_string(text_);
    text_.clear();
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

// Per-thread scratch that survives between lines, so a line costs no allocation once warm.
// A nested use on the same thread (a destination that logs) gets fresh scratch.
template <typename T>
class Scratch {
 public:
  Scratch() {
    if (Busy()) {
      own_.emplace();
      value_ = &*own_;
    } else {
      Busy() = true;
      value_ = &Shared();
      held_ = true;
    }
  }
  ~Scratch() {
    if (held_) Busy() = false;
  }
  T& operator*() { return *value_; }
  T* operator->() { return value_; }

 private:
  static bool& Busy() {
    thread_local bool busy = false;
    return busy;
  }
  static T& Shared() {
    thread_local T value;
    return value;
  }
  std::optional<T> own_;
  T* value_ = nullptr;
  bool held_ = false;
};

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
  Scratch<ParserSlot> slot;
  Scratch<std::string> escaped;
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

std::expected<bool, errors::Error> removeDuplicatedStacktrace(std::string_view p,
                                                              std::string& out) {
  Scratch<Arena> scratch;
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
    if (at + 7 <= n && std::memcmp(data + at - 5, "errorVerbose", 12) == 0) return true;
    i = at + 1;
  }
  // The escaped byte cannot start an escape itself.
  return HasEscapedUnit(p);
}

}  // namespace internal

logging::WriteResult prettyLogWriter::Write(std::string_view p) {
  if (!out) return {0, errors::NewWithStack("no output set on prettyLogWriter")};
  if (!internal::mayCarryErrorVerbose(p)) return out->Write(p);
  internal::Scratch<internal::WriteBuffers> buffers;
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
