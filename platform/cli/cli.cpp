#include "platform/cli/cli.h"

#include "platform/cli/utf8.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

namespace cli {
namespace {

constexpr int64_t kHourNanos = 3'600'000'000'000;

// The number reader's reasons, as they read after "invalid argument %q for %q flag: ". The
// argument itself is already quoted there, so a reason does not repeat it.
constexpr std::string_view kInvalidSyntax = "invalid syntax";
constexpr std::string_view kOutOfRange = "value out of range";

char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Underscores may only separate digits, or follow a base prefix and precede a digit.
bool UnderscoresOk(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

void Fail(std::string_view what) {
  std::fprintf(stderr, "cli: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace

std::expected<int64_t, errors::Error> ParseInt64(std::string_view text) {
  const auto syntax = [] { return std::unexpected(errors::New(std::string(kInvalidSyntax))); };
  const auto range = [] { return std::unexpected(errors::New(std::string(kOutOfRange))); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntax();
  const std::string_view unsigned_part = s;

  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }

  // Overflow is reported as soon as it happens, before later characters are looked at,
  // so "99999999999999999999x" is out of range rather than bad syntax.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t cutoff = kMax / base + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (const char c : s) {
    unsigned digit;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      digit = Lower(c) - 'a' + 10;
    } else {
      return syntax();
    }
    if (digit >= base) return syntax();
    if (n >= cutoff) return range();
    n *= base;
    const uint64_t next = n + digit;
    if (next < n) return range();
    n = next;
  }
  if (underscores && !UnderscoresOk(unsigned_part)) {
    return syntax();
  }

  constexpr uint64_t kLimit = uint64_t{1} << 63;  // magnitude of the most negative value
  if (negative ? n > kLimit : n >= kLimit) return range();
  // Two's-complement negation also maps 2^63 onto the most negative value.
  return negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
}

errors::Error HoursFitDuration(int64_t hours) {
  constexpr int64_t kMaxHours = std::numeric_limits<int64_t>::max() / kHourNanos;
  if (hours > kMaxHours || hours < -kMaxHours) {
    return errors::New(std::string(kOutOfRange) + ": " + std::to_string(hours) +
                       " hours do not fit a 64-bit nanosecond duration (limit " +
                       std::to_string(kMaxHours) + ")");
  }
  return {};
}

struct FlagSet::Option {
  std::string name;
  std::string help;
  std::string_view type_word;
  std::string default_text;  // as shown in the usage; empty leaves it out
  std::function<errors::Error(std::string_view)> set;
};

FlagSet::FlagSet(std::string program) : program_(std::move(program)) {}
FlagSet::~FlagSet() = default;

FlagSet::Option* FlagSet::Find(std::string_view name) const {
  for (const auto& option : options_) {
    if (option->name == name) return option.get();
  }
  return nullptr;
}

FlagSet::Option& FlagSet::Add(std::unique_ptr<Option> option) {
  const std::string& name = option->name;
  if (name.empty() || name[0] == '-' || name.find('=') != std::string::npos) {
    Fail("bad option name \"" + name + "\"");
  }
  if (Find(name) != nullptr) Fail("option \"" + name + "\" declared twice");
  options_.push_back(std::move(option));
  return *options_.back();
}

const int64_t* FlagSet::Int64(std::string name, int64_t value, std::string help, Int64Check check) {
  // The value lives beside the option so the returned pointer stays put.
  auto storage = std::make_shared<int64_t>(value);
  auto option = std::make_unique<Option>();
  option->name = std::move(name);
  option->help = std::move(help);
  option->type_word = "int";
  option->default_text = value == 0 ? "" : std::to_string(value);
  option->set = [storage, check = std::move(check)](std::string_view text) -> errors::Error {
    auto parsed = ParseInt64(text);
    if (!parsed) return parsed.error();
    if (check) {
      if (errors::Error err = check(*parsed)) return err;
    }
    *storage = *parsed;
    return {};
  };
  Add(std::move(option));
  return storage.get();
}

const std::string* FlagSet::String(std::string name, std::string value, std::string help) {
  auto storage = std::make_shared<std::string>(std::move(value));
  auto option = std::make_unique<Option>();
  option->name = std::move(name);
  option->help = std::move(help);
  option->type_word = "string";
  option->default_text = storage->empty() ? "" : Quote(*storage);
  option->set = [storage](std::string_view text) -> errors::Error {
    storage->assign(text);
    return {};
  };
  Add(std::move(option));
  return storage.get();
}

ParseResult FlagSet::Set(Option& option, std::string_view value) const {
  if (errors::Error err = option.set(value)) {
    return {Outcome::kError, "invalid argument " + Quote(value) + " for " +
                                 Quote("--" + option.name) + " flag: " + err.Message()};
  }
  return {};
}

ParseResult FlagSet::Parse(std::span<const std::string> args) {
  const auto fail = [](std::string text) { return ParseResult{Outcome::kError, std::move(text)}; };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') continue;  // positional, or a lone "-"
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options
      std::string_view body = std::string_view(arg).substr(2);
      if (body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + arg);
      const size_t eq = body.find('=');
      const std::string_view name = body.substr(0, eq);
      Option* option = Find(name);
      if (option == nullptr) {
        if (name == "help") return {Outcome::kHelp, {}};
        return fail("unknown flag: --" + std::string(name));
      }
      std::string_view value;
      if (eq != std::string_view::npos) {
        value = body.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];  // taken whatever it looks like
      } else {
        return fail("flag needs an argument: " + arg);
      }
      if (ParseResult result = Set(*option, value); !result.Ok()) return result;
      continue;
    }
    // One dash: a group of one-letter options. None are declared, so the first letter
    // decides; test-runner arguments ("-test.v") pass through.
    std::string_view group = std::string_view(arg).substr(1);
    if (group.starts_with("test.")) continue;
    if (group[0] == 'h') return {Outcome::kHelp, {}};
    // The letter is the whole first character, not its first byte.
    char32_t letter;
    size_t width;
    if (!detail::DecodeRune(group, letter, width)) letter = 0xFFFD;
    return fail("unknown shorthand flag: " + QuoteRune(letter) + " in -" + std::string(group));
  }
  return {};
}

std::string FlagSet::Usage() const {
  std::vector<const Option*> sorted;
  for (const auto& option : options_) sorted.push_back(option.get());
  std::sort(sorted.begin(), sorted.end(),
            [](const Option* a, const Option* b) { return a->name < b->name; });

  std::vector<std::string> heads;
  size_t widest = 0;
  for (const Option* option : sorted) {
    heads.push_back("      --" + option->name + " " + std::string(option->type_word));
    widest = std::max(widest, heads.back().size());
  }
  const size_t column = widest + 3;  // help texts start three places after the widest head

  std::string out = "Usage of " + program_ + ":\n";
  for (size_t k = 0; k < sorted.size(); ++k) {
    const Option& option = *sorted[k];
    out += heads[k];
    out.append(column - heads[k].size(), ' ');
    // Later lines of a multi-line help text stay in the help column.
    for (const char c : option.help) {
      out += c;
      if (c == '\n') out.append(column, ' ');
    }
    if (!option.default_text.empty()) out += " (default " + option.default_text + ")";
    out += '\n';
  }
  return out;
}

std::string FlagSet::StderrText(const ParseResult& result) const {
  switch (result.outcome) {
    case Outcome::kParsed:
      return {};
    case Outcome::kHelp:
      return Usage();
    case Outcome::kError:
      return result.error + "\n" + Usage();
  }
  return {};
}

std::string FlagSet::StdoutText(const ParseResult& result) {
  switch (result.outcome) {
    case Outcome::kParsed:
      return {};
    case Outcome::kHelp:
      return std::string(kHelpNote) + "\n";
    case Outcome::kError:
      return result.error + "\n";
  }
  return {};
}

}  // namespace cli
