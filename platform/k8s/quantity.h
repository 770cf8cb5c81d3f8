// Resource quantities ("100m", "512Mi", "1e3") with the grammar and the canonical text of the
// Kubernetes API machinery, so that limits and requests come back out as the API server and
// Go clients write them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace k8s::resource {

// The suffix family a quantity was written in; output keeps the family.
enum class Format : uint8_t {
  kDecimalSI,        // "", k, M, G, T, P, E and m, u, n
  kBinarySI,         // Ki, Mi, Gi, Ti, Pi, Ei
  kDecimalExponent,  // e3, E-6
};

class Quantity {
 public:
  // Zero.
  Quantity() = default;

  // Reads the grammar: an optional sign, digits with an optional fraction, then an optional
  // suffix. Values below one nano are rounded away from zero to one nano; binary values are
  // capped at 2^63-1.
  [[nodiscard]] static std::expected<Quantity, errors::Error> Parse(std::string_view text);
  // Parse without the quick path that takes the forms resources mostly hold; both give the
  // same result, and tests and fuzzing hold one to the other.
  [[nodiscard]] static std::expected<Quantity, errors::Error> ParseFull(std::string_view text);
  static Quantity FromInt64(int64_t value, Format format = Format::kDecimalSI);
  // The texts that Parse reads, as a regular expression that ECMAScript, RE2 (an API server's
  // schema checks) and Python read alike. It is narrower in one point: an exponent has at most
  // nine digits, where Parse takes any exponent within 32 bits.
  static constexpr std::string_view kPattern =
      R"(^[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([KMGTPE]i|[numkMGTPE]|[eE][+-]?[0-9]{1,9})?$)";

  bool IsZero() const { return digits_.empty(); }
  // -1, 0 or 1.
  int Sign() const { return IsZero() ? 0 : (negative_ ? -1 : 1); }
  Format format() const { return format_; }
  // Compares the values; the format takes no part.
  int Cmp(const Quantity& other) const;
  friend bool operator==(const Quantity& a, const Quantity& b) { return a.Cmp(b) == 0; }

  // The canonical text: "1" for 1000m, "512Mi" for 0.5Gi, "1k" for 1000, "1e3" for 1e3.
  // Text that was read already in canonical form is written back as read.
  std::string String() const;
  void AppendTo(std::string& out) const;

 private:
  // The forms resources mostly hold ("100m", "512Mi", "2": a whole number of at most 18
  // digits, no sign, no leading zero, a suffix or none), read without the full grammar;
  // nothing for any other text.
  static std::optional<Quantity> ParseCommon(std::string_view text);
  void Canonicalize(std::string& out) const;

  bool negative_ = false;
  // The significant digits of the magnitude, without leading or trailing zeros; empty for
  // zero. The value is ±digits_ × 10^exponent_.
  std::string digits_;
  int64_t exponent_ = 0;
  Format format_ = Format::kDecimalSI;
  // The text as read, when it was already in canonical form.
  std::string text_;
};

}  // namespace k8s::resource
