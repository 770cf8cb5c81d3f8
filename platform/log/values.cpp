#include "platform/log/values_internal.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

#include "platform/json/json.h"
#include "platform/strings/strings.h"

namespace logging::internal {
namespace {

// Values without a form of their own are written as a general-purpose JSON encoder would:
// compact, "<>&" kept, line separators escaped, exponents for very small and large numbers.
constexpr json::WriterOptions kReflected{{false, true}, json::FloatForm::kStandard, false};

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

// The shortest plain text that reads back as the value, of a double or of a 32-bit float,
// as the JSON writer gives it.
template <typename T>
void AppendNumber(Buffers& b, T value) {
  if (AppendNonFinite(b, value)) return;
  if constexpr (std::is_same_v<T, double>) {
    // The standard library's conversion takes about 50 ns in GCC 12, more than a third of
    // a whole entry; most logged numbers take the short form for a tenth of that.
    constexpr size_t kShortRoom = 32;  // sign, 15 digits, point and zeros
    if (char* end = PutShortDecimal(b.line.Reserve(kShortRoom), value)) {
      b.line.Commit(end);
      return;
    }
  }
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
  if (!error.Node()->HasDetail()) return;
  b.detail.clear();
  error.Node()->AppendDetailed(b.detail);
  AppendSuffixedKey(b, ",", key, "Verbose");
  AppendQuoted(b, {}, b.detail, {});
}

void AppendPair(Buffers& b, std::string_view before, bool console, std::string_view key,
                const Value& v, bool call) {
  if (v.kind() == Value::Kind::kError) {
    AppendErrorPair(b, before, console, key, v.AsError());
    return;
  }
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
      AppendNumber(b, v.AsDouble());
      return;
    case Value::Kind::kFloat32:
      AppendNumber(b, static_cast<float>(v.AsDouble()));
      return;
    case Value::Kind::kDuration:
      AppendNumber(b, static_cast<double>(v.AsDuration().count()) / 1e9);
      return;
    case Value::Kind::kTime:
      if (console) {
        AppendNumber(b, v.AsTime().UnixSecondsDouble());
      } else {
        b.spill.clear();
        v.AsTime().AppendISO8601Millis(b.spill);
        AppendQuoted(b, {}, b.spill, {});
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
