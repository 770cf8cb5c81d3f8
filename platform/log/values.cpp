#include "platform/log/values.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "platform/json/json.h"
#include "platform/strings/strings.h"

namespace logging::internal {
namespace {

// Values without a form of their own are written as a general-purpose JSON encoder would:
// compact, "<>&" kept, line separators escaped, exponents for very small and large numbers.
constexpr json::WriterOptions kReflected{{false, true}, json::FloatForm::kStandard, false};

// Below 2^53 the fixed form of to_chars gives exactly the shortest digits in plain notation,
// without the detour through the exponent form; larger magnitudes would print every digit of
// the exact integer instead.
constexpr double kExactIntegerLimit = 9007199254740992.0;

// The shortest plain text of `value` when it has at most 15 significant digits and at most
// nine after the point, as most logged numbers (ratios, seconds) have; null otherwise. Much
// cheaper than the general conversion.
//
// For the fewest fractional digits k, m = round(value * 10^k) is tried. m / 10^k is the
// correctly rounded quotient of two exact numbers, so it equals `value` exactly when the
// decimal m * 10^-k reads back as `value`. With under 10^15 for |m|, the product is within a
// quarter of m whenever such a decimal exists, so no k is skipped, and at that precision no
// other decimal with k digits reads back the same: the first hit is the shortest text.
char* PutShortDecimal(char* p, double value) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  if (value == 0 || !(std::fabs(value) < 1e15)) return nullptr;  // -0 keeps its sign elsewhere
  for (int k = 0; k < 10; ++k) {
    double scaled = value * kPowers[k];
    if (!(std::fabs(scaled) < 1e15)) return nullptr;
    double m = static_cast<double>(static_cast<int64_t>(scaled + (scaled < 0 ? -0.5 : 0.5)));
    if (m / kPowers[k] != value) continue;
    if (m < 0) *p++ = '-';
    char digits[48];  // 20 are used; the rest keeps the compiler from seeing overreads
    char* end =
        std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(std::fabs(m))).ptr;
    size_t n = static_cast<size_t>(end - digits);
    size_t fraction = static_cast<size_t>(k);
    if (fraction == 0) return Put(p, std::string_view(digits, n));
    if (n > fraction) {
      p = Put(p, std::string_view(digits, n - fraction));
      *p++ = '.';
      return Put(p, std::string_view(digits + n - fraction, fraction));
    }
    *p++ = '0';
    *p++ = '.';
    for (size_t i = n; i < fraction; ++i) *p++ = '0';
    return Put(p, std::string_view(digits, n));
  }
  return nullptr;
}

// A finite double in its shortest plain form.
void AppendPlainDouble(Buffers& b, double value) {
  if (std::fabs(value) < kExactIntegerLimit) [[likely]] {
    constexpr size_t kRoom = 400;  // the longest fixed form (5e-324) has 326 bytes
    char* p = b.line.Reserve(kRoom);
    if (char* end = PutShortDecimal(p, value)) {
      b.line.Commit(end);
      return;
    }
    b.line.Commit(std::to_chars(p, p + kRoom, value, std::chars_format::fixed).ptr);
    return;
  }
  b.spill.clear();
  json::AppendFloat(b.spill, value, json::FloatForm::kPlain);
  b.line.Append(b.spill);
}

// Non-finite numbers have no JSON form; they are written as the strings a reader expects.
bool AppendNonFinite(Buffers& b, double value) {
  if (std::isnan(value)) {
    b.line.Append("\"NaN\"");
  } else if (std::isinf(value)) {
    b.line.Append(value > 0 ? "\"+Inf\"" : "\"-Inf\"");
  } else {
    return false;
  }
  return true;
}

void AppendDouble(Buffers& b, double value) {
  if (!AppendNonFinite(b, value)) AppendPlainDouble(b, value);
}

void AppendFloat32(Buffers& b, float value) {
  if (AppendNonFinite(b, value)) return;
  b.spill.clear();
  json::AppendFloat(b.spill, value, json::FloatForm::kPlain);
  b.line.Append(b.spill);
}

void AppendBase64(Line& line, std::span<const uint8_t> data) {
  char* p = line.Reserve(strings::Base64Length(data.size()) + 2);
  *p++ = '"';
  p = strings::EncodeBase64(
      p, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  *p++ = '"';
  line.Commit(p);
}

// `"key":` or `"key": ` after `before`.
[[gnu::always_inline]] inline void AppendKey(Buffers& b, std::string_view before,
                                             std::string_view key, bool console) {
  AppendQuoted(b, before, key, console ? std::string_view(": ") : std::string_view(":"));
}

// `before` and `"<key><suffix>":`, the joined key in the scratch it may not share.
void AppendSuffixedKey(Buffers& b, std::string_view before, std::string_view key,
                       std::string_view suffix) {
  b.key.assign(key).append(suffix);
  AppendQuoted(b, before, b.key, ":");
}

// A value's own JSON form, as a general-purpose encoder writes it.
void AppendReflected(Buffers& b, const Value& v) {
  b.spill.clear();
  json::Writer reflected(b.spill, kReflected);
  v.WriteJson(reflected);
  b.line.Append(b.spill);
}

// The members that Kubernetes object references and namespaced names share, after
// `before`; the namespace is left out when empty.
void AppendNamespaceAndName(Buffers& b, std::string_view before, bool console,
                            std::string_view name_space, std::string_view name) {
  if (!name_space.empty()) {
    AppendKey(b, before, "namespace", console);
    AppendQuoted(b, {}, name_space, {});
    before = console ? ", " : ",";
  }
  AppendKey(b, before, "name", console);
  AppendQuoted(b, {}, name, {});
}

void AppendObjectRef(Buffers& b, bool console, const ObjectRef& ref) {
  std::string_view before;
  b.line.Append('{');
  if (!ref.version.empty()) {
    AppendKey(b, {}, "apiVersion", console);
    if (ref.group.empty()) {
      AppendQuoted(b, {}, ref.version, {});
    } else {
      b.key.assign(ref.group).append("/").append(ref.version);
      AppendQuoted(b, {}, b.key, {});
    }
    AppendKey(b, console ? ", " : ",", "kind", console);
    AppendQuoted(b, {}, ref.kind, {});
    before = console ? ", " : ",";
  }
  AppendNamespaceAndName(b, before, console, ref.name_space, ref.name);
  b.line.Append('}');
}

// The most frequent pairs, a plain key with a plain text, an integer, a boolean or a short
// number, with one room check and no intermediate steps. False when the pair is none of
// these (nothing written).
[[gnu::always_inline]] inline bool AppendCommonPair(Buffers& b, std::string_view separator,
                                                    std::string_view key, const Value& v,
                                                    bool console) {
  if (separator.size() > 2) return false;
  size_t room = 2 + key.size() + 4;  // separator, quotes, colon and space
  switch (v.kind()) {
    case Value::Kind::kString:
      room += v.AsString().size() + 2;
      break;
    case Value::Kind::kInt:
    case Value::Kind::kUint:
      room += 24;
      break;
    case Value::Kind::kBool:
      room += 5;
      break;
    case Value::Kind::kDouble:
      if (!(std::fabs(v.AsDouble()) < 1e15)) return false;
      room += 32;  // sign, 15 digits, point and zeros
      break;
    default:
      return false;
  }
  char* p = Put(b.line.Reserve(room), separator);
  *p++ = '"';
  p = PutIfPlain(p, key);
  if (p == nullptr) return false;
  *p++ = '"';
  *p++ = ':';
  if (console) *p++ = ' ';
  switch (v.kind()) {
    case Value::Kind::kString:
      *p++ = '"';
      p = PutIfPlain(p, v.AsString());
      if (p == nullptr) return false;
      *p++ = '"';
      break;
    case Value::Kind::kInt:
      p = std::to_chars(p, p + 24, v.AsInt()).ptr;
      break;
    case Value::Kind::kUint:
      p = std::to_chars(p, p + 24, v.AsUint()).ptr;
      break;
    case Value::Kind::kBool:
      p = Put(p, v.AsBool() ? std::string_view("true") : std::string_view("false"));
      break;
    default:
      p = PutShortDecimal(p, v.AsDouble());
      if (p == nullptr) return false;
      break;
  }
  b.line.Commit(p);
  return true;
}

}  // namespace

[[gnu::noinline]] void AppendEscaped(Buffers& b, std::string_view before, std::string_view text,
                                     std::string_view after) {
  b.escaped.clear();
  json::AppendString(b.escaped, text, json::kMinimalEscapes);
  char* p = b.line.Reserve(before.size() + b.escaped.size() + after.size());
  p = Put(p, before);
  p = Put(p, b.escaped);
  b.line.Commit(Put(p, after));
}

void AppendErrorPair(Buffers& b, std::string_view before, bool console, std::string_view key,
                     const errors::Error& error) {
  AppendKey(b, before, key, console);
  if (!error) {
    b.line.Append("null");
    return;
  }
  b.message.clear();
  error.AppendMessage(b.message);
  AppendQuoted(b, {}, b.message, {});
  if (console) return;
  std::span<const errors::Error> causes = error.Causes();
  if (!causes.empty()) {
    AppendSuffixedKey(b, ",", key, "Causes");
    b.line.Append('[');
    std::string_view open = "{";
    for (const errors::Error& cause : causes) {
      if (!cause) continue;
      b.line.Append(open);
      open = ",{";
      // Reuses the scratch texts, which this level no longer needs.
      AppendErrorPair(b, {}, false, "error", cause);
      b.line.Append('}');
    }
    b.line.Append(']');
    return;
  }
  if (error.Node()->DetailIsMessage()) return;
  b.detail.clear();
  error.Node()->AppendDetailed(b.detail);
  if (b.detail == b.message) return;
  AppendSuffixedKey(b, ",", key, "Verbose");
  AppendQuoted(b, {}, b.detail, {});
}

void AppendPair(Buffers& b, std::string_view before, bool console, std::string_view key,
                const Value& v, bool call) {
  if (v.kind() == Value::Kind::kError) {
    AppendErrorPair(b, before, console, key, v.AsError());
    return;
  }
  if (AppendCommonPair(b, before, key, v, console)) return;
  AppendKey(b, before, key, console);
  switch (v.kind()) {
    case Value::Kind::kNull:
    case Value::Kind::kError:  // written above
      b.line.Append("null");
      return;
    case Value::Kind::kString:
      AppendQuoted(b, {}, v.AsString(), {});
      return;
    case Value::Kind::kBool:
      b.line.Append(v.AsBool() ? std::string_view("true") : std::string_view("false"));
      return;
    case Value::Kind::kInt: {
      char* p = b.line.Reserve(24);
      b.line.Commit(std::to_chars(p, p + 24, v.AsInt()).ptr);
      return;
    }
    case Value::Kind::kUint: {
      char* p = b.line.Reserve(24);
      b.line.Commit(std::to_chars(p, p + 24, v.AsUint()).ptr);
      return;
    }
    case Value::Kind::kDouble:
      AppendDouble(b, v.AsDouble());
      return;
    case Value::Kind::kFloat32:
      AppendFloat32(b, static_cast<float>(v.AsDouble()));
      return;
    case Value::Kind::kDuration:
      AppendDouble(b, static_cast<double>(v.AsDuration().count()) / 1e9);
      return;
    case Value::Kind::kTime:
      if (console) {
        AppendDouble(b, v.AsTime().UnixSecondsDouble());
      } else {
        b.spill.assign("\"");
        v.AsTime().AppendISO8601Millis(b.spill);
        b.spill += '"';
        b.line.Append(b.spill);
      }
      return;
    case Value::Kind::kBytes:
      AppendBase64(b.line, v.AsBytes());
      return;
    case Value::Kind::kText:
      AppendQuoted(b, {}, v.TextForm(), {});
      return;
    case Value::Kind::kObject:
      // Outside the pairs of a call a Kubernetes object is written by its JSON form.
      if (call) {
        AppendObjectRef(b, console, v.AsObjectRef());
      } else {
        AppendReflected(b, v);
      }
      return;
    case Value::Kind::kNamespacedName: {
      const NamespacedName& nn = v.AsNamespacedName();
      if (call) {
        b.line.Append('{');
        AppendNamespaceAndName(b, {}, console, nn.name_space, nn.name);
        b.line.Append('}');
      } else {
        // Outside the pairs of a call a namespaced name is written by its text form.
        b.key.assign(nn.name_space).append("/").append(nn.name);
        AppendQuoted(b, {}, b.key, {});
      }
      return;
    }
    case Value::Kind::kJson:
      AppendReflected(b, v);
      return;
  }
}

void AppendEpochSeconds(Buffers& b, const chronos::Time& time) {
  b.spill.clear();
  json::AppendFloat(b.spill, time.UnixSecondsDouble(), json::FloatForm::kGeneral);
  b.line.Append(b.spill);
}

}  // namespace logging::internal
