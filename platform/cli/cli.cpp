/*
 * Turns command-line arguments into typed values that the caller reads through pointers handed out
 * at declaration. Each declaration builds an option whose setter closure shares ownership of the
 * value, and Add stores it. Parse walks the arguments, looks up each long option and runs its
 * setter through Set, stopping at the first error or request for help. Options must be declared
 * before Parse, which knows only the stored ones. Usage and the two text functions build strings
 * and leave output to the caller.
 */
#include "platform/cli/cli.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "platform/strings/strings.h"

namespace cli {
namespace {

constexpr int64_t kHourNanos = 3'600'000'000'000;

// The number reader's reason for an out-of-range value, as it reads after "invalid argument
// %q for %q flag: ".
constexpr std::string_view kOutOfRange = "value out of range";

// The precision argument bounds the print, since a string_view need not end in a null byte. Abort
// does not return, so Add never stores an option it has rejected.
void Fail(std::string_view what) {
  std::fprintf(stderr, "cli: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace

// The division rounds down: 9223372036854775807 / 3600000000000 gives 2562047, so that count
// passes and 2562048 fails. The lower bound is tested by negating the limit, not `hours`, because
// negating the smallest int64_t would overflow.
errors::Error HoursFitDuration(int64_t hours) {
  constexpr int64_t kMaxHours = std::numeric_limits<int64_t>::max() / kHourNanos;
  if (hours > kMaxHours || hours < -kMaxHours) {
    return errors::New(std::string(kOutOfRange) + ": " + std::to_string(hours) +
                       " hours do not fit a 64-bit nanosecond duration (limit " +
                       std::to_string(kMaxHours) + ")");
  }
  return {};
}

// `type_word` is a view, so it must refer to text that outlives the option; the declarations below
// give it string literals.
struct FlagSet::Option {
  std::string name;
  std::string help;
  std::string_view type_word;
  std::string default_text;  // as shown in the usage; empty leaves it out
  std::function<errors::Error(std::string_view)> set;
};

FlagSet::FlagSet(std::string program) : program_(std::move(program)) {}
// Defined here because destroying the unique_ptr elements needs the complete Option type, which
// the header only declares.
FlagSet::~FlagSet() = default;

// Compares whole names byte for byte and returns null when none matches. Options are separate heap
// objects, so a returned pointer survives growth of `options_`.
FlagSet::Option* FlagSet::Find(std::string_view name) const {
  for (const auto& option : options_) {
    if (option->name == name) return option.get();
  }
  return nullptr;
}

FlagSet::Option& FlagSet::Add(std::unique_ptr<Option> option) {
  const std::string& name = option->name;
  // Parse could not reach such names: it rejects a body that starts with "-" or "=" and cuts the
  // name at the first "=".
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
  // The closure below has to be copyable to fit in a std::function, hence shared rather than
  // unique ownership of the value.
  auto option = std::make_unique<Option>();
  option->name = std::move(name);
  option->help = std::move(help);
  option->type_word = "int";
  option->default_text = value == 0 ? "" : std::to_string(value);
  option->set = [storage, check = std::move(check)](std::string_view text) -> errors::Error {
    // Base 0 lets the prefix pick the base: "0x10" reads as 16 and "010" as 8.
    auto parsed = strings::ParseInt(text, 0);
    if (!parsed) return parsed.error();
    if (check) {
      // The check runs before the store, so a rejected number leaves the earlier value in place.
      // The default itself is not checked.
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
  option->default_text = storage->empty() ? "" : strings::Quote(*storage);
  option->set = [storage](std::string_view text) -> errors::Error {
    // Copies the text, so the value does not depend on the argument list staying alive.
    storage->assign(text);
    return {};
  };
  Add(std::move(option));
  return storage.get();
}

// For "abc" given to caExpireHours the message becomes: invalid argument "abc" for
// "--caExpireHours" flag: invalid syntax.
ParseResult FlagSet::Set(Option& option, std::string_view value) const {
  if (errors::Error err = option.set(value)) {
    // The number reader's reason stays reachable as the cause.
    return {Outcome::kError,
            errors::Wrap(err, "invalid argument " + strings::Quote(value) + " for " +
                                  strings::Quote("--" + option.name) + " flag")};
  }
  return {};
}

ParseResult FlagSet::Parse(std::span<const std::string> args) {
  const auto fail = [](std::string text) {
    return ParseResult{Outcome::kError, errors::New(std::move(text))};
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Past this test arg[1] exists, which the next lines rely on.
    if (arg.size() < 2 || arg[0] != '-') continue;  // positional, or a lone "-"
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options
      std::string_view body = std::string_view(arg).substr(2);
      if (body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + arg);
      const size_t eq = body.find('=');
      // Without "=" the position is npos and the whole body is the name. "--domain=a=b" splits
      // into "domain" and "a=b".
      const std::string_view name = body.substr(0, eq);
      Option* option = Find(name);
      if (option == nullptr) {
        // Help is tried only after the lookup fails, so a declared option named "help" takes
        // precedence. Any value attached to an undeclared "--help" is ignored.
        if (name == "help") return {Outcome::kHelp, {}};
        return fail("unknown flag: --" + std::string(name));
      }
      std::string_view value;
      if (eq != std::string_view::npos) {
        value = body.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        // Advancing `i` here keeps the loop from reading the value again as an option.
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
    const char32_t letter = strings::DecodeRune(group).value;  // U+FFFD when malformed
    return fail("unknown shorthand flag: " + strings::QuoteRune(letter) + " in -" +
                std::string(group));
  }
  return {};
}

std::string FlagSet::Usage() const {
  std::vector<const Option*> sorted;
  for (const auto& option : options_) sorted.push_back(option.get());
  // Sorts a list of pointers, leaving the options themselves in declaration order.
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
    // The widest head gets three spaces and shorter ones more, so the count never underflows.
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
      return result.error.Message() + "\n" + Usage();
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
      return result.error.Message() + "\n";
  }
  return {};
}

}  // namespace cli
