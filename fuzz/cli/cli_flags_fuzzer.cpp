// The option parser on arbitrary arguments (the input cut at NUL bytes) and the integer
// reader on arbitrary text.
// - The integer reader agrees with strtoll on the literals both grammars share: a sign, then
//   decimal, 0x hex or leading-0 octal digits, without underscores; that includes which of
//   them are out of range. 0o and 0b literals agree with strtoll in base 8 and 2, and taking
//   the underscores out of an accepted literal keeps its value. Its reasons are the two texts.
// - The parser, with the command's three options, agrees with itself: the outcome and the
//   texts for the two streams match, a second parse of the same arguments gives the same,
//   anything after "--" changes nothing, and the values it set read back the same when given
//   again as --name=value.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/cli.h"
#include "platform/strings/strings.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsDigitOf(char c, int base) {
  if (base == 16) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  return c >= '0' && c < '0' + base;
}

// What strtoll in base 0 reads whole and the same way.
bool SharedWithStrtoll(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (!s.empty() && s[0] == '0') {
    base = 8;
  }
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsDigitOf(c, base)) return false;
  }
  return true;
}

// strtoll's reading of the whole `text` in `base`: nothing when it stops early.
struct StrtollResult {
  bool whole = false;
  bool range = false;
  long long value = 0;
};
StrtollResult Strtoll(const std::string& text, int base) {
  StrtollResult out;
  char* end = nullptr;
  errno = 0;
  out.value = std::strtoll(text.c_str(), &end, base);
  out.whole = !text.empty() && end == text.c_str() + text.size();
  out.range = errno == ERANGE;
  return out;
}

void Agrees(const std::expected<int64_t, errors::Error>& got, const StrtollResult& want) {
  if (want.range) {
    Check(!got && got.error().Message() == "value out of range");
  } else {
    Check(got && *got == want.value);
  }
}

void CheckInteger(std::string_view text) {
  const auto got = strings::ParseInt(text, 0);
  if (!got) {
    Check(got.error().Message() == "invalid syntax" ||
          got.error().Message() == "value out of range");
  }
  if (SharedWithStrtoll(text)) {
    const StrtollResult want = Strtoll(std::string(text), 0);
    Check(want.whole);
    Agrees(got, want);
  }

  // 0o and 0b, which strtoll reads from the digits alone.
  std::string_view sign, s = text;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) sign = s.substr(0, 1), s.remove_prefix(1);
  if (s.size() >= 3 && s[0] == '0' && s.find('_') == std::string_view::npos) {
    const char p = static_cast<char>(s[1] | 0x20);
    const int base = p == 'o' ? 8 : p == 'b' ? 2 : 0;
    bool digits = base != 0;
    for (char c : s.substr(2)) digits = digits && IsDigitOf(c, base);
    if (digits) Agrees(got, Strtoll(std::string(sign) + std::string(s.substr(2)), base));
  }

  if (got && text.find('_') != std::string_view::npos) {
    std::string plain;
    for (char c : text) {
      if (c != '_') plain += c;
    }
    const auto again = strings::ParseInt(plain, 0);
    Check(again && *again == *got);
  }

  // Plain decimal, as resource annotations are read.
  const bool decimal =
      !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  const auto got_decimal = strings::ParseInt(text);
  if (decimal) {
    Agrees(got_decimal, Strtoll(std::string(text), 10));
  } else {
    Check(!got_decimal);
  }
  // The inline decimal path agrees with the general reader it stands in for.
  const auto general = strings::internal::ParseIntGeneral(text, 10, 64);
  Check(got_decimal.has_value() == general.has_value() && (!general || *general == *got_decimal));
  for (int bits : {8, 16, 32, 64}) {
    const auto fast = strings::ParseUint(text, 10, bits);
    const auto slow = strings::internal::ParseUintGeneral(text, 10, bits);
    Check(fast.has_value() == slow.has_value() && (!slow || *slow == *fast));
  }
}

// The command's options; the help texts do not take part.
struct Command {
  cli::FlagSet flags{"cert"};
  const std::string* domain = flags.String("domain", "lumiagent-webhook.lumiagent.svc", "d");
  const int64_t* ca = flags.Int64("caExpireHours", 87600, "c", cli::HoursFitDuration);
  const int64_t* tls = flags.Int64("tlsExpireHours", 87600, "t", cli::HoursFitDuration);

  bool SameValues(const Command& other) const {
    return *domain == *other.domain && *ca == *other.ca && *tls == *other.tls;
  }
};

void CheckParse(const std::vector<std::string>& args) {
  Command cmd;
  const cli::ParseResult result = cmd.flags.Parse(args);
  const std::string stderr_text = cmd.flags.StderrText(result);
  const std::string stdout_text = cli::FlagSet::StdoutText(result);
  switch (result.outcome) {
    case cli::Outcome::kParsed:
      Check(!result.error && stderr_text.empty() && stdout_text.empty());
      break;
    case cli::Outcome::kHelp:
      Check(!result.error && stderr_text == cmd.flags.Usage() &&
            stdout_text == std::string(cli::kHelpNote) + "\n");
      break;
    case cli::Outcome::kError: {
      const std::string e = result.error.Message();
      Check(stderr_text == e + "\n" + cmd.flags.Usage() && stdout_text == e + "\n");
      Check(e.starts_with("bad flag syntax: -") || e.starts_with("flag needs an argument: --") ||
            e.starts_with("unknown flag: --") || e.starts_with("unknown shorthand flag: '") ||
            e.starts_with("invalid argument \""));
      if (e.starts_with("invalid argument \"")) {
        Check(e.ends_with(" flag: invalid syntax") || e.ends_with(" flag: value out of range") ||
              (e.find(" flag: value out of range: ") != std::string::npos &&
               e.ends_with(" hours do not fit a 64-bit nanosecond duration (limit 2562047)")));
      }
      break;
    }
  }

  Command again;
  const cli::ParseResult second = again.flags.Parse(args);
  Check(second.outcome == result.outcome && second.error.Message() == result.error.Message() &&
        again.SameValues(cmd));
  if (result.outcome != cli::Outcome::kParsed) return;

  Check(*cmd.ca >= -2562047 && *cmd.ca <= 2562047 && *cmd.tls >= -2562047 && *cmd.tls <= 2562047);
  std::vector<std::string> ended = args;
  ended.insert(ended.end(), {"--", "--bogus", "-x", "--caExpireHours=abc"});
  Command tail;
  Check(tail.flags.Parse(ended).Ok() && tail.SameValues(cmd));

  const std::vector<std::string> written = {"--domain=" + *cmd.domain,
                                            "--caExpireHours=" + std::to_string(*cmd.ca),
                                            "--tlsExpireHours", std::to_string(*cmd.tls)};
  Command back;
  Check(back.flags.Parse(written).Ok() && back.SameValues(cmd));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckInteger(input);
  std::vector<std::string> args;
  for (size_t from = 0;;) {
    const size_t nul = input.find('\0', from);
    args.emplace_back(input.substr(from, nul - from));
    if (nul == std::string_view::npos) break;
    from = nul + 1;
  }
  for (const std::string& arg : args) CheckInteger(arg);
  CheckParse(args);
  return 0;
}
