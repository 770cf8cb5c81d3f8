#include "platform/pki/pem.h"

#include <array>
#include <cstdint>

namespace pki {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<uint8_t>(kAlphabet[i])] = int8_t(i);
  return t;
}
constexpr auto kDecode = MakeDecodeTable();

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Splits off the first line (without its "\n").
std::string_view NextLine(std::string_view& rest) {
  const size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  return line;
}

// Base64 with padding; blanks, tabs and line breaks anywhere are ignored.
bool DecodeBase64(std::string_view in, std::string* out) {
  out->clear();
  out->reserve(in.size() / 4 * 3);
  uint32_t acc = 0;
  int syms = 0;  // data symbols in the current quantum
  int pads = 0;
  bool done = false;  // a padded last quantum is complete
  for (char c : in) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      if (syms < 2 || done) return false;
      if (syms + ++pads == 4) done = true;
      continue;
    }
    if (pads > 0) return false;  // data after padding
    const int8_t v = kDecode[static_cast<uint8_t>(c)];
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++syms == 4) {
      out->push_back(static_cast<char>(acc >> 16));
      out->push_back(static_cast<char>(acc >> 8));
      out->push_back(static_cast<char>(acc));
      acc = 0;
      syms = 0;
    }
  }
  if (pads == 0) return syms == 0;
  if (!done) return false;
  // Two symbols hold one octet and four spare bits, three hold two octets and two bits.
  if (syms == 2) {
    out->push_back(static_cast<char>(acc >> 4));
  } else {
    out->push_back(static_cast<char>(acc >> 10));
    out->push_back(static_cast<char>(acc >> 2));
  }
  return true;
}

// The block whose opening line starts `text`, or nullopt when it is broken.
std::optional<PemBlock> ParseBlock(std::string_view text) {
  std::string_view rest = text;
  // The prefix goes first: trimming "-----BEGIN " alone would cut into it.
  std::string_view open = NextLine(rest);
  open.remove_prefix(kBegin.size());
  open = TrimRight(open);
  if (open.size() < kDashes.size() || !open.ends_with(kDashes)) return std::nullopt;
  std::string_view label = open.substr(0, open.size() - kDashes.size());

  // Header lines ("name: value"); base64 has no colon, so the first line without one
  // starts the body.
  while (true) {
    if (rest.empty()) return std::nullopt;
    std::string_view after = rest;
    std::string_view line = NextLine(after);
    if (line.find(':') == std::string_view::npos) break;
    rest = after;
  }

  // The body ends at the first line that starts with "-----END ".
  size_t end;
  if (rest.starts_with(kEnd)) {
    end = 0;
  } else {
    const size_t nl = rest.find(std::string("\n").append(kEnd));
    if (nl == std::string_view::npos) return std::nullopt;
    end = nl + 1;
  }
  std::string_view trailer = rest.substr(end + kEnd.size());
  std::string_view close = TrimRight(NextLine(trailer));
  if (close.size() != label.size() + kDashes.size() || !close.starts_with(label) ||
      !close.ends_with(kDashes)) {
    return std::nullopt;
  }
  PemBlock block;
  if (!DecodeBase64(rest.substr(0, end), &block.bytes)) return std::nullopt;
  block.label = std::string(label);
  return block;
}

}  // namespace

std::string EncodePem(std::string_view label, std::string_view der) {
  std::string out;
  const size_t symbols = (der.size() + 2) / 3 * 4;
  out.reserve(2 * (kBegin.size() + label.size() + kDashes.size() + 1) + symbols + symbols / 64 + 1);
  out.append(kBegin).append(label).append(kDashes).push_back('\n');
  size_t line = 0;
  const auto put = [&](char c) {
    out.push_back(c);
    if (++line == 64) {
      out.push_back('\n');
      line = 0;
    }
  };
  const auto* p = reinterpret_cast<const uint8_t*>(der.data());
  size_t i = 0;
  for (; i + 3 <= der.size(); i += 3) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    put(kAlphabet[v & 63]);
  }
  if (der.size() - i == 1) {
    const uint32_t v = uint32_t{p[i]} << 16;
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put('=');
    put('=');
  } else if (der.size() - i == 2) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    put('=');
  }
  if (line != 0) out.push_back('\n');
  out.append(kEnd).append(label).append(kDashes).push_back('\n');
  return out;
}

std::optional<PemBlock> DecodePem(std::string_view text) {
  size_t start = text.starts_with(kBegin) ? 0 : std::string_view::npos;
  const std::string needle = std::string("\n").append(kBegin);
  if (start == std::string_view::npos) {
    const size_t nl = text.find(needle);
    if (nl == std::string_view::npos) return std::nullopt;
    start = nl + 1;
  }
  while (true) {
    if (auto block = ParseBlock(text.substr(start))) return block;
    // Go on after the broken block's opening line.
    const size_t nl = text.find(needle, start);
    if (nl == std::string_view::npos) return std::nullopt;
    start = nl + 1;
  }
}

}  // namespace pki
