/*
 * Turns bytes into padded base64, three bytes to four characters; the string version grows its
 * output to the full length first, and the pointer version then fills it in place.
 */
#include <cstdint>

#include "platform/strings/strings.h"

namespace strings {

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

}  // namespace strings
