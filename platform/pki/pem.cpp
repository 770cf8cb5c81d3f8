#include "platform/pki/pem.h"

#include "platform/pki/pem_internal.h"
#include "platform/strings/strings.h"

#include <cstdint>
#include <optional>

namespace pki {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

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

// The body of a block; adds to `examined` the characters read before the verdict.
bool DecodeBody(std::string_view body, std::string& out, uint64_t& examined) {
  const strings::Base64Decoded decoded = strings::DecodeBase64(body, out);
  examined += decoded.read;
  return decoded.ok;
}

// The block whose opening line starts `text`, or nullopt when it is broken; the
// reference reading of one block.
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
  uint64_t ignored = 0;
  if (!DecodeBody(rest.substr(0, end), block.bytes, ignored)) return std::nullopt;
  block.label = std::string(label);
  return block;
}

// The search for the first whole block, in one pass. The blocks that open on successive
// lines overlap: their header runs, the END line they stop at and their bodies are shared.
// So each scan goes on from where the one before stopped, and what it found stands for the
// later openings it covers. Every byte is then looked at a bounded number of times, however
// many broken openings precede it, and once no END line follows a point no later opening
// can make a whole block.
class BlockFinder {
 public:
  BlockFinder(std::string_view text, uint64_t& examined) : text_(text), examined_(examined) {}

  std::optional<PemBlock> Find() {
    size_t start = text_.starts_with(kBegin) ? 0 : Next(0);
    PemBlock block;
    while (start != kNone) {
      switch (Try(start, block)) {
        case Verdict::kWhole:
          return block;
        case Verdict::kNoneLater:
          return std::nullopt;
        case Verdict::kBroken:
          start = Next(start);
          break;
      }
    }
    return std::nullopt;
  }

 private:
  static constexpr size_t kNone = std::string_view::npos;
  enum class Verdict { kWhole, kBroken, kNoneLater };

  // The next opening line after `from`, or kNone.
  size_t Next(size_t from) {
    const size_t nl = Search(kLineBegin, from);
    return nl == kNone ? kNone : nl + 1;
  }

  // Where `needle` first stands at or after `from`, or kNone.
  size_t Search(std::string_view needle, size_t from) {
    const size_t at = text_.find(needle, from);
    examined_ += (at == kNone ? text_.size() : at + needle.size()) - from;
    return at;
  }

  // The "\n" that ends the line holding `from`, or the text's size.
  size_t LineEnd(size_t from) {
    const size_t nl = text_.find('\n', from);
    const size_t end = nl == kNone ? text_.size() : nl;
    examined_ += end - from + 1;
    return end;
  }

  size_t AfterLine(size_t line_end) const {
    return line_end == text_.size() ? line_end : line_end + 1;
  }

  // The first line at or after `from` (a line start) without a ":", or the text's size.
  size_t FirstLineWithoutColon(size_t from) {
    if (colons_from_ != kNone && colons_from_ <= from && from <= body_) return body_;
    size_t at = from;
    while (at < text_.size()) {
      const size_t end = LineEnd(at);
      if (text_.substr(at, end - at).find(':') == kNone) break;
      at = AfterLine(end);
    }
    colons_from_ = from;
    body_ = at;
    return at;
  }

  // The first line at or after `from` (a line start) that begins with "-----END ", or kNone.
  size_t FirstEndLine(size_t from) {
    if (ends_from_ != kNone && ends_from_ <= from && from <= end_) return end_;
    size_t at = from;
    if (!text_.substr(from).starts_with(kEnd)) {
      at = Search(kLineEnd, from);
      if (at != kNone) ++at;
    }
    examined_ += kEnd.size();
    ends_from_ = from;
    end_ = at;
    return at;
  }

  Verdict Try(size_t start, PemBlock& out) {
    const size_t open_end = LineEnd(start);
    const std::string_view open =
        TrimRight(text_.substr(start + kBegin.size(), open_end - start - kBegin.size()));
    if (open.size() < kDashes.size() || !open.ends_with(kDashes)) return Verdict::kBroken;
    const std::string_view label = open.substr(0, open.size() - kDashes.size());

    // Header lines hold a ":" and base64 none; a run of them to the end leaves no body for
    // this opening nor for any later one inside the run.
    const size_t body = FirstLineWithoutColon(AfterLine(open_end));
    if (body == text_.size()) return Verdict::kNoneLater;

    const size_t end = FirstEndLine(body);
    if (end == kNone) return Verdict::kNoneLater;
    if (close_for_ != end) {
      const size_t from = end + kEnd.size();
      close_ = TrimRight(text_.substr(from, LineEnd(from) - from));
      close_for_ = end;
    }
    if (close_.size() != label.size() + kDashes.size() || !close_.starts_with(label) ||
        !close_.ends_with(kDashes)) {
      return Verdict::kBroken;
    }
    // The body, and so its verdict, depends on where it starts alone.
    if (decoded_ == body) return Verdict::kBroken;
    decoded_ = body;
    if (!DecodeBody(text_.substr(body, end - body), out.bytes, examined_)) {
      return Verdict::kBroken;
    }
    out.label = std::string(label);
    return Verdict::kWhole;
  }

  static constexpr std::string_view kLineBegin = "\n-----BEGIN ";
  static constexpr std::string_view kLineEnd = "\n-----END ";

  std::string_view text_;
  uint64_t& examined_;
  // Every line in [colons_from_, body_) holds a ":"; the line at body_ holds none, or body_
  // is the text's size.
  size_t colons_from_ = kNone, body_ = 0;
  // No line in [ends_from_, end_) begins with "-----END "; the one at end_ does (kNone:
  // none up to the end).
  size_t ends_from_ = kNone, end_ = 0;
  // The END line at close_for_, after "-----END ", without trailing blanks.
  size_t close_for_ = kNone;
  std::string_view close_;
  // The body start whose base64 was last read, and found broken.
  size_t decoded_ = kNone;
};

}  // namespace

std::string EncodePem(std::string_view label, std::string_view der) {
  std::string out;
  const size_t symbols = (der.size() + 2) / 3 * 4;
  out.reserve(2 * (kBegin.size() + label.size() + kDashes.size() + 1) + symbols + symbols / 64 + 1);
  out.append(kBegin).append(label).append(kDashes).push_back('\n');
  // 48 octets make one line of 64 symbols.
  for (size_t at = 0; at < der.size(); at += 48) {
    strings::AppendBase64(out, der.substr(at, 48));
    out.push_back('\n');
  }
  out.append(kEnd).append(label).append(kDashes).push_back('\n');
  return out;
}

const errors::Error& NoPemError() {
  static const errors::Error error = errors::New("can't decode PEM file");
  return error;
}

std::expected<PemBlock, errors::Error> DecodePem(std::string_view text) {
  uint64_t examined = 0;
  return internal::DecodePemCounted(text, examined);
}

namespace internal {

std::expected<PemBlock, errors::Error> DecodePemCounted(std::string_view text, uint64_t& examined) {
  std::optional<PemBlock> block = BlockFinder(text, examined).Find();
  if (!block) return std::unexpected(NoPemError());
  return std::move(*block);
}

std::expected<PemBlock, errors::Error> DecodePemReference(std::string_view text) {
  size_t start = text.starts_with(kBegin) ? 0 : std::string_view::npos;
  const std::string needle = std::string("\n").append(kBegin);
  if (start == std::string_view::npos) {
    const size_t nl = text.find(needle);
    if (nl == std::string_view::npos) return std::unexpected(NoPemError());
    start = nl + 1;
  }
  while (true) {
    if (auto block = ParseBlock(text.substr(start))) return std::move(*block);
    // Go on after the broken block's opening line.
    const size_t nl = text.find(needle, start);
    if (nl == std::string_view::npos) return std::unexpected(NoPemError());
    start = nl + 1;
  }
}

}  // namespace internal
}  // namespace pki
