#include "platform/k8s/quantity.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/strings/strings.h"

namespace k8s::resource {
namespace {

// The messages of the Kubernetes API machinery, so that errors read the same as a Go
// client's.
constexpr std::string_view kFormatWrong =
    "quantities must match the regular expression '^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'";
constexpr std::string_view kSuffixWrong = "unable to parse quantity's suffix";

constexpr std::string_view kMaxInt64 = "9223372036854775807";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

errors::Error Malformed(std::string_view text, std::string_view why) {
  std::string message = "invalid quantity \"";
  message.append(text).append("\": ").append(why);
  return errors::New(std::move(message));
}

struct Suffix {
  int base;  // 10 or 2
  int32_t exponent;
  Format format;
};

bool InterpretSuffix(std::string_view s, Suffix& out) {
  static constexpr struct {
    std::string_view text;
    int32_t exponent;
  } kDecimal[] = {{"", 0},  {"n", -9}, {"u", -6}, {"m", -3}, {"k", 3},
                  {"M", 6}, {"G", 9},  {"T", 12}, {"P", 15}, {"E", 18}};
  static constexpr struct {
    std::string_view text;
    int32_t exponent;
  } kBinary[] = {{"Ki", 10}, {"Mi", 20}, {"Gi", 30}, {"Ti", 40}, {"Pi", 50}, {"Ei", 60}};
  for (const auto& d : kDecimal) {
    if (s == d.text) {
      out = {10, d.exponent, Format::kDecimalSI};
      return true;
    }
  }
  for (const auto& b : kBinary) {
    if (s == b.text) {
      out = {2, b.exponent, Format::kBinarySI};
      return true;
    }
  }
  if (s.size() > 1 && (s[0] == 'e' || s[0] == 'E')) {
    // An exponent beyond 32 bits has no meaning; reject it rather than wrap it around.
    auto exponent = strings::ParseInt(s.substr(1), 10, 32);
    if (!exponent) return false;
    out = {10, static_cast<int32_t>(*exponent), Format::kDecimalExponent};
    return true;
  }
  return false;
}

// Drops trailing zeros of a digit string into the exponent, and leading zeros.
void Normalize(std::string& digits, int64_t& exponent) {
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    digits.clear();
    exponent = 0;
    return;
  }
  digits.erase(0, first);
  size_t last = digits.find_last_not_of('0');
  exponent += static_cast<int64_t>(digits.size() - 1 - last);
  digits.resize(last + 1);
}

// digits *= factor, for factor below 2^32.
void MultiplySmall(std::string& digits, uint64_t factor) {
  uint64_t carry = 0;
  for (size_t i = digits.size(); i-- > 0;) {
    uint64_t v = static_cast<uint64_t>(digits[i] - '0') * factor + carry;
    digits[i] = static_cast<char>('0' + v % 10);
    carry = v / 10;
  }
  // The carry's digits, written from the right.
  char head[24];
  char* h = head + sizeof head;
  while (carry > 0) {
    *--h = static_cast<char>('0' + carry % 10);
    carry /= 10;
  }
  digits.insert(0, h, static_cast<size_t>(head + sizeof head - h));
}

// Adds one to a non-empty digit string.
void Increment(std::string& digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

// digits × 10^exponent for a whole amount of at most 19 digits.
uint64_t WholeValue(std::string_view digits, int64_t exponent) {
  uint64_t value = strings::ParseUint(digits).value_or(0);
  for (int64_t i = 0; i < exponent; ++i) value *= 10;
  return value;
}

// Compares two normalised magnitudes.
int CompareMagnitude(std::string_view a, int64_t ea, std::string_view b, int64_t eb) {
  if (a.empty() || b.empty()) return a.empty() ? (b.empty() ? 0 : -1) : 1;
  // Position of the leading digit decides first.
  int64_t la = static_cast<int64_t>(a.size()) + ea;
  int64_t lb = static_cast<int64_t>(b.size()) + eb;
  if (la != lb) return la < lb ? -1 : 1;
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char ca = i < a.size() ? a[i] : '0';
    char cb = i < b.size() ? b[i] : '0';
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

void AppendDigitsWithZeros(std::string& out, const std::string& digits, int64_t zeros) {
  out += digits;
  out.append(static_cast<size_t>(zeros), '0');
}

}  // namespace

std::optional<Quantity> Quantity::ParseCommon(std::string_view text) {
  const size_t digit_count =
      static_cast<size_t>(std::find_if_not(text.begin(), text.end(), IsDigit) - text.begin());
  if (digit_count == 0 || digit_count > 18 || text[0] == '0') return std::nullopt;
  uint64_t value = WholeValue(text.substr(0, digit_count), 0);
  // The suffix letter's place in these lists gives its power: n u m k M G T P E by thousands,
  // Ki to Ei by 1024s.
  static constexpr std::string_view kDecimalLetters = "numkMGTPE";
  static constexpr int8_t kDecimalPowers[] = {-9, -6, -3, 3, 6, 9, 12, 15, 18};
  static constexpr std::string_view kBinaryLetters = "KMGTPE";
  const std::string_view suffix = text.substr(digit_count);
  int32_t exponent = 0;
  bool binary = false;
  if (suffix.size() == 1) {
    const size_t i = kDecimalLetters.find(suffix[0]);
    if (i == std::string_view::npos) return std::nullopt;
    exponent = kDecimalPowers[i];
  } else if (suffix.size() == 2 && suffix[1] == 'i') {
    const size_t i = kBinaryLetters.find(suffix[0]);
    if (i == std::string_view::npos) return std::nullopt;
    binary = true;
    exponent = static_cast<int32_t>(10 * (i + 1));
  } else if (!suffix.empty()) {
    return std::nullopt;
  }
  // Decimal text keeps its form unless it ends in "000", which a larger suffix would take.
  bool canonical = value % 1000 != 0;
  if (binary) {
    // Beyond 63 bits the amount is capped, which the full grammar handles.
    if (value >= (uint64_t{1} << (63 - exponent))) return std::nullopt;
    // Multiples of 8 may take a larger suffix; the headroom rule is the full grammar's.
    canonical = (value & 7) != 0 && 14 - static_cast<int64_t>(digit_count) - exponent * 3 / 10 >= 0;
    value <<= exponent;
    exponent = 0;
  }
  // The significant digits: those of the text for decimal amounts, of the product for binary.
  char buf[24] = {};  // zeroed only to quiet a false GCC warning
  std::string_view digits = text.substr(0, digit_count);
  if (binary) digits = std::string_view(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
  while (digits.back() == '0') {
    digits.remove_suffix(1);
    ++exponent;
  }
  std::optional<Quantity> out(std::in_place);
  out->digits_ = digits;
  out->exponent_ = exponent;
  out->format_ = binary ? Format::kBinarySI : Format::kDecimalSI;
  if (canonical) out->text_ = text;
  return out;
}

std::expected<Quantity, errors::Error> Quantity::Parse(std::string_view text) {
  if (std::optional<Quantity> q = ParseCommon(text)) return std::move(*q);
  return ParseFull(text);
}

std::expected<Quantity, errors::Error> Quantity::ParseFull(std::string_view text) {
  if (text.empty()) return std::unexpected(Malformed(text, kFormatWrong));
  Quantity q;
  if (text == "0") {
    q.text_ = "0";
    return q;
  }

  // Split into sign, integer digits, fraction digits and suffix, as the Kubernetes parser
  // does; unlike it, a number needs at least one digit ("Ki" and "-" are malformed).
  size_t pos = 0;
  const size_t end = text.size();
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    ++pos;
  }
  size_t int_start = pos;
  while (pos < end && IsDigit(text[pos])) ++pos;
  std::string_view integer = text.substr(int_start, pos - int_start);
  std::string_view fraction;
  if (pos < end && text[pos] == '.') {
    size_t frac_start = ++pos;
    while (pos < end && IsDigit(text[pos])) ++pos;
    fraction = text.substr(frac_start, pos - frac_start);
  }
  if (integer.empty() && fraction.empty()) return std::unexpected(Malformed(text, kFormatWrong));
  size_t suffix_start = pos;
  while (pos < end && std::string_view("eEinumkKMGTP").find(text[pos]) != std::string_view::npos) {
    ++pos;
  }
  if (pos < end && (text[pos] == '-' || text[pos] == '+')) ++pos;
  while (pos < end && IsDigit(text[pos])) ++pos;
  if (pos != end) return std::unexpected(Malformed(text, kFormatWrong));
  std::string_view suffix_text = text.substr(suffix_start);

  Suffix suffix;
  if (!InterpretSuffix(suffix_text, suffix)) return std::unexpected(Malformed(text, kSuffixWrong));

  // The integer part without leading zeros, "0" when nothing is left.
  std::string_view num = integer.substr(std::min(integer.find_first_not_of('0'), integer.size()));
  if (num.empty()) num = "0";

  std::string digits;
  digits.reserve(num.size() + fraction.size());
  digits.append(num).append(fraction);
  int64_t exponent = -static_cast<int64_t>(fraction.size());
  if (suffix.base == 10) exponent += suffix.exponent;
  Normalize(digits, exponent);
  if (suffix.base == 2 && !digits.empty()) {
    // Whole amounts that stay within 63 bits take one shift; the normalised result is the
    // same either way.
    uint64_t value = 0;
    if (exponent >= 0 && static_cast<int64_t>(digits.size()) + exponent <= 18) {
      value = WholeValue(digits, exponent);
    }
    if (value != 0 && value < (uint64_t{1} << (63 - suffix.exponent))) {
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, value << suffix.exponent);
      digits.assign(buf, res.ptr);
      exponent = 0;
    } else {
      for (int32_t left = suffix.exponent; left > 0; left -= 20) {
        MultiplySmall(digits, uint64_t{1} << std::min(left, 20));
      }
    }
    Normalize(digits, exponent);
  }

  // Below one nano rounds away from zero: asking for a tiny amount still gets some.
  if (!digits.empty() && exponent < -9) {
    int64_t drop = -9 - exponent;
    if (drop >= static_cast<int64_t>(digits.size())) {
      digits = "1";
    } else {
      digits.resize(digits.size() - static_cast<size_t>(drop));
      Increment(digits);
    }
    exponent = -9;
    Normalize(digits, exponent);
  }

  Format format = suffix.format;
  if (format == Format::kBinarySI && !digits.empty()) {
    if (CompareMagnitude(digits, exponent, kMaxInt64, 0) > 0) {
      digits = kMaxInt64;
      exponent = 0;
    }
    // Below one a binary suffix cannot be written exactly.
    if (CompareMagnitude(digits, exponent, "1", 0) < 0) format = Format::kDecimalSI;
  }

  q.negative_ = negative && !digits.empty();
  q.digits_ = std::move(digits);
  q.exponent_ = exponent;
  q.format_ = format;

  // Kubernetes keeps the text it read when a quick check finds it canonical, and writes that
  // text back; do the same check so output matches byte for byte.
  const size_t shifted_size = num.size() + fraction.size();
  auto shifted_at = [&](size_t i) { return i < num.size() ? num[i] : fraction[i - num.size()]; };
  if (suffix.base == 10) {
    int64_t scale = static_cast<int64_t>(suffix.exponent) - static_cast<int64_t>(fraction.size());
    bool ends_000 = shifted_size >= 3 && shifted_at(shifted_size - 1) == '0' &&
                    shifted_at(shifted_size - 2) == '0' && shifted_at(shifted_size - 3) == '0';
    if (shifted_size <= 18 && scale >= -9 && scale % 3 == 0 && !ends_000 && shifted_at(0) != '0') {
      q.text_ = text;
    }
  } else {
    // Binary: whole numbers with enough headroom that are not a multiple of 8 (those may
    // take a larger suffix).
    int64_t precision = 14 - static_cast<int64_t>(num.size()) - suffix.exponent * 3 / 10;
    if (fraction.empty() && precision >= 0) {
      const uint64_t value = WholeValue(num, 0);
      const uint64_t max = std::numeric_limits<int64_t>::max();
      if ((value & 7) != 0 && value <= (max >> suffix.exponent)) {
        q.text_ = text;
      }
    }
  }
  return q;
}

Quantity Quantity::FromInt64(int64_t value, Format format) {
  Quantity q;
  q.format_ = format;
  if (value == 0) return q;
  q.negative_ = value < 0;
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  q.digits_ = std::to_string(magnitude);
  Normalize(q.digits_, q.exponent_);
  return q;
}

int Quantity::Cmp(const Quantity& other) const {
  int a = Sign();
  int b = other.Sign();
  if (a != b) return a < b ? -1 : 1;
  int m = CompareMagnitude(digits_, exponent_, other.digits_, other.exponent_);
  return a < 0 ? -m : m;
}

std::string Quantity::String() const {
  std::string out;
  AppendTo(out);
  return out;
}

void Quantity::AppendTo(std::string& out) const {
  if (!text_.empty()) {
    out += text_;
    return;
  }
  Canonicalize(out);
}

void Quantity::Canonicalize(std::string& out) const {
  if (IsZero()) {
    out += '0';
    return;
  }
  Format format = format_;
  if (format == Format::kBinarySI) {
    // Small or fractional amounts read better, and stay exact, in decimal.
    if (CompareMagnitude(digits_, exponent_, "1024", 0) < 0 || exponent_ < 0) {
      format = Format::kDecimalSI;
    }
  }
  if (negative_) out += '-';
  if (format == Format::kBinarySI) {
    // Binary amounts are whole and at most 2^63-1.
    uint64_t value = WholeValue(digits_, exponent_);
    int times = 0;
    while (value >= 1024 && value % 1024 == 0 && times < 6) {
      value /= 1024;
      ++times;
    }
    static constexpr std::string_view kBinary[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei"};
    out += std::to_string(value);
    out += kBinary[times];
    return;
  }
  // The exponent goes down to a multiple of three; the digits take the difference.
  int64_t e3 = exponent_ - ((exponent_ % 3) + 3) % 3;
  if (format == Format::kDecimalExponent) {
    AppendDigitsWithZeros(out, digits_, exponent_ - e3);
    if (e3 != 0) {
      out += 'e';
      out += std::to_string(e3);
    }
    return;
  }
  // Beyond exa there is no suffix: the digits carry the rest, so no value is misread.
  if (e3 > 18) e3 = 18;
  AppendDigitsWithZeros(out, digits_, exponent_ - e3);
  static constexpr std::string_view kDecimal[] = {"n", "u", "m", "", "k", "M", "G", "T", "P", "E"};
  out += kDecimal[(e3 + 9) / 3];
}

}  // namespace k8s::resource
