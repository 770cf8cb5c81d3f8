// How the pretty writer reads a log line: as the operator's other tools decode JSON into a
// generic map.
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pkg/logd/internal.h"
#include "platform/bytes/bytes.h"
#include "platform/strings/strings.h"

namespace logd::internal {
namespace {

// Position of the first backslash at or after `from`, or the size of `p`.
size_t FindBackslash(std::string_view p, size_t from) {
  return bytes::FindFirst<bytes::Set<0, '\\'>>(p, from);
}

// The code unit of a "\uXXXX" escape at p[i], or -1.
int EscapedUnit(std::string_view p, size_t i) {
  if (i + 6 > p.size() || p[i] != '\\' || p[i + 1] != 'u') return -1;
  int unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = bytes::HexValue(p[k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

// The parser refuses a surrogate escape that is not half of a pair; the reader we match
// takes it as U+FFFD. Rewriting such an escape as \ufffd (same length) gives that reading.
// Outside strings a backslash is a syntax error before and after, so scanning escapes
// without tracking strings is safe. Returns whether `copy` holds the rewritten text.
bool ReplaceLoneSurrogates(std::string_view p, std::string& copy) {
  bool changed = false;
  for (size_t i = FindBackslash(p, 0); i < p.size(); i = FindBackslash(p, i)) {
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

  // Values are made in `storage`; the handler's own stack takes the default one.
  explicit GoHandler(boost::json::storage_ptr storage) { stack_.reset(std::move(storage)); }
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

  // Hands `push` the whole key or string: `s` alone when it came in one piece and is
  // well-formed, else the parts gathered in text_ with invalid UTF-8 replaced.
  template <typename Push>
  void PushWhole(boost::json::string_view s, Push push) {
    if (text_.empty() && strings::IsValidUtf8(s)) {
      push(s);
      return;
    }
    text_.append(s.data(), s.size());
    strings::ReplaceInvalidUtf8(text_);
    push(boost::json::string_view(text_.data(), text_.size()));
    text_.clear();
  }

  boost::json::value_stack stack_;
  std::string text_;
  std::string number_;
};

boost::json::parse_options DecodeOptions() {
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;  // replaced by U+FFFD in the handler
  options.max_depth = kDecodeMaxDepth;
  return options;
}

// Whether `p` holds a "\u" escape.
bool HasEscapedUnit(std::string_view p) {
  for (size_t i = FindBackslash(p, 0); i + 1 < p.size(); i = FindBackslash(p, i + 2)) {
    if (p[i + 1] == 'u') return true;
  }
  return false;
}

}  // namespace

std::expected<boost::json::value, errors::Error> decodeLine(std::string_view p,
                                                            boost::json::storage_ptr storage) {
  std::string escaped;
  std::string_view input = ReplaceLoneSurrogates(p, escaped) ? std::string_view(escaped) : p;
  boost::json::basic_parser<GoHandler> parser(DecodeOptions(), std::move(storage));
  boost::system::error_code ec;
  size_t used = parser.write_some(false, input.data(), input.size(), ec);
  // The parser stops after the value; only whitespace may follow it.
  if (!ec && input.find_first_not_of(" \t\r\n", used) != std::string_view::npos) {
    ec = boost::json::error::extra_data;
  }
  if (ec) return std::unexpected(errors::WithStack(errors::New("invalid JSON: " + ec.message())));
  return parser.handler().Release();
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

}  // namespace logd::internal
