// A small long-option parser: "--name=value" and "--name value", typed values with
// defaults and help texts, a usage listing, and exact error texts. It has no one-letter
// options; a one-dash argument only serves to ask for help with "-h...".
//
// Parsing writes nothing: it returns the outcome, and the caller routes StderrText and
// StdoutText to its streams and picks the exit status.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"

namespace cli {

// Extra check on a parsed value; an error's text becomes the reason in the
// "invalid argument %q for %q flag: %v" message.
using Int64Check = std::function<errors::Error(int64_t)>;
// Accepts hour counts whose product with one hour (3,600,000,000,000 ns) fits a signed
// 64-bit nanosecond count, i.e. -2562047 to 2562047.
errors::Error HoursFitDuration(int64_t hours);

enum class Outcome {
  kParsed,  // every option read; the declared values hold the results
  kHelp,    // "--help" or "-h..." seen
  kError,   // `error` is set; its text is the exact line, without a line feed
};

struct ParseResult {
  Outcome outcome = Outcome::kParsed;
  errors::Error error;  // set for kError only

  bool Ok() const { return outcome == Outcome::kParsed; }
};

// The one-line note for standard output after a request for help.
inline constexpr std::string_view kHelpNote = "help requested";

class FlagSet {
 public:
  // `program` is the name as invoked; it appears in the usage header.
  explicit FlagSet(std::string program);
  ~FlagSet();
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Declares an option and returns where its value lives; the pointer stays valid for the
  // life of the set. Names are unique, non-empty, without "=" and not starting with "-"
  // (a breach aborts: it is a programming error, not input).
  const int64_t* Int64(std::string name, int64_t value, std::string help, Int64Check check = {});
  const std::string* String(std::string name, std::string value, std::string help);

  // Parses the arguments after the program name. Values of options seen before a failure
  // may already be set.
  ParseResult Parse(std::span<const std::string> args);

  // "Usage of <program>:" and one line per option, names in byte order, help texts at one
  // column. A default is shown unless it is the type's zero value (0, empty text).
  std::string Usage() const;
  // What belongs on standard error for a result: the error line and the usage text, the
  // usage text alone for help, nothing after success.
  std::string StderrText(const ParseResult& result) const;
  // What belongs on standard output: the error line, or the help note and a line feed.
  static std::string StdoutText(const ParseResult& result);

 private:
  struct Option;
  Option* Find(std::string_view name) const;
  Option& Add(std::unique_ptr<Option> option);
  ParseResult Set(Option& option, std::string_view value) const;

  std::string program_;
  std::vector<std::unique_ptr<Option>> options_;
};

}  // namespace cli
