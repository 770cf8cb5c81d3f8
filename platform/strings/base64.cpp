#include <array>
#include <cstdint>

#include "platform/strings/strings.h"

namespace strings {
namespace {

// The value of each alphabet symbol; -1 for every other byte.
constexpr std::array<int8_t, 256> kSymbolValue = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    t[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  }
  return t;
}();

}  // namespace

char* EncodeBase64(char* o, std::string_view data) {
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  const size_t n = data.size();
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    *o++ = kBase64Alphabet[v >> 18];
    *o++ = kBase64Alphabet[(v >> 12) & 63];
    *o++ = kBase64Alphabet[(v >> 6) & 63];
    *o++ = kBase64Alphabet[v & 63];
  }
  // One byte left gives two characters and "==", two give three and "=": "f" becomes "Zg==", "fo"
  // "Zm8=".
  if (const size_t rest = n - i; rest > 0) {
    uint32_t v = uint32_t{p[i]} << 16;
    if (rest == 2) v |= uint32_t{p[i + 1]} << 8;
    *o++ = kBase64Alphabet[v >> 18];
    *o++ = kBase64Alphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return o;
}

void AppendBase64(std::string& out, std::string_view data) {
  const size_t start = out.size();
  out.resize(start + Base64Length(data.size()));
  EncodeBase64(out.data() + start, data);
}

Base64Decoded DecodeBase64(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size() / 4 * 3);
  uint32_t acc = 0;
  int syms = 0;  // data symbols in the current quantum
  int pads = 0;
  bool done = false;  // a padded last quantum is complete
  // The index is the loop's own: one the output could alias would be reloaded per octet.
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    bool bad = false;
    if (c == '=') {
      bad = syms < 2 || done;
      if (!bad && syms + ++pads == 4) done = true;
    } else {
      const int8_t v = kSymbolValue[static_cast<uint8_t>(c)];
      bad = pads > 0 || v < 0;  // data after padding, or no base64 at all
      if (!bad) {
        acc = (acc << 6) | static_cast<uint32_t>(v);
        if (++syms == 4) {
          out.push_back(static_cast<char>(acc >> 16));
          out.push_back(static_cast<char>(acc >> 8));
          out.push_back(static_cast<char>(acc));
          acc = 0;
          syms = 0;
        }
      }
    }
    if (bad) return {false, i + 1};
  }
  if (pads == 0) return {syms == 0, in.size()};
  if (!done) return {false, in.size()};
  // Two symbols hold one octet and four spare bits, three hold two octets and two bits.
  if (syms == 2) {
    out.push_back(static_cast<char>(acc >> 4));
  } else {
    out.push_back(static_cast<char>(acc >> 10));
    out.push_back(static_cast<char>(acc >> 2));
  }
  return {true, in.size()};
}

}  // namespace strings
