// The adapter that presents the core as the structured logger's sink: level test, sampling,
// the stack of the logging call, malformed key/value lists, and the write of each line.
#include <time.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/log/core.h"
#include "platform/log/lines_internal.h"
#include "platform/log/sampler_internal.h"
#include "platform/log/scratch_internal.h"
#include "platform/log/values_internal.h"

namespace logging {
namespace {

using internal::Buffers;
using internal::Entry;
using internal::Sampler;

// How far the wall clock's coarse form may lag the precise one: it is the time of the last
// clock tick. Two ticks allow for a late one; 0 when the tick is unknown or long, and the
// precise clock then decides every time.
int64_t WallCoarseLag() {
  struct timespec res {};
  if (clock_getres(CLOCK_REALTIME_COARSE, &res) != 0 || res.tv_sec != 0) return 0;
  if (res.tv_nsec <= 0 || res.tv_nsec > 20'000'000) return 0;
  return 2 * int64_t{res.tv_nsec};
}

// What every logger derived from one New shares.
struct Core {
  explicit Core(Config c) : config(std::move(c)) {
    if (config.sampling) sampler = std::make_unique<Sampler>();
    if (config.coarse_clock) {
      coarse_lag = std::max<int64_t>(config.coarse_lag.count(), 0);
    } else if (!config.clock) {
      coarse_lag = WallCoarseLag();
    }
  }

  bool Enabled(Level level) const { return level >= config.level; }

  // Takes the entry's time and applies sampling on it; false when the entry is dropped.
  // Reading the precise clock costs about as much as the rest of a dropped entry, so the
  // coarse clock decides when the window's end is further away than it can lag, and the
  // entry's time is read only for the entries kept and for those near the end.
  bool Admit(Level level, std::string_view message, chronos::Time& t) const {
    Sampler::Counter* counter = sampler ? sampler->Find(level, message) : nullptr;
    if (counter && coarse_lag > 0) {
      if (uint64_t n = Sampler::CountIfBefore(*counter, Coarse() + coarse_lag)) {
        if (!Sampler::Written(n)) return false;
        counter = nullptr;  // counted
      }
    }
    t = config.clock ? config.clock() : chronos::Time::Now();
    return !counter || Sampler::Written(Sampler::Count(*counter, t.UnixNanos()));
  }

  int64_t Coarse() const {
    if (config.coarse_clock) return config.coarse_clock().UnixNanos();
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
  }

  bool console() const { return config.encoding == Encoding::kConsole; }

  Config config;
  std::unique_ptr<Sampler> sampler;
  int64_t coarse_lag = 0;  // of the coarse clock behind the entry clock; 0: no coarse clock
};

enum class Fault { kNone, kOddCount, kNonTextKey };

struct PairCheck {
  size_t valid = 0;  // length of the well-formed prefix
  Fault fault = Fault::kNone;
};

PairCheck CheckPairs(std::span<const Value> pairs) {
  size_t i = 0;
  for (; i < pairs.size(); i += 2) {
    if (i + 1 == pairs.size()) return {i, Fault::kOddCount};
    if (pairs[i].kind() != Value::Kind::kString) return {i, Fault::kNonTextKey};
  }
  return {i, Fault::kNone};
}

class Adapter final : public Sink {
 public:
  Adapter(std::shared_ptr<const Core> core, std::string name, std::string fixed)
      : core_(std::move(core)), name_(std::move(name)), fixed_(std::move(fixed)) {}

  bool Enabled(int verbosity) const override {
    return verbosity <= 1 && core_->Enabled(LevelOf(verbosity));
  }

  // The stack is captured in these entry points themselves (Log is inlined into both), one
  // frame below the handle's inlined call, so that it starts at the function that logged.
  [[gnu::noinline]] void Info(int verbosity, std::string_view message,
                              std::span<const Value> pairs) override {
    if (verbosity > 1) return;
    Log(LevelOf(verbosity), nullptr, message, pairs);
  }

  [[gnu::noinline]] void Error(const errors::Error& error, std::string_view message,
                               std::span<const Value> pairs) override {
    Log(Level::kError, &error, message, pairs);
  }

  std::shared_ptr<Sink> WithName(std::string_view name) const override {
    if (name.empty()) return std::make_shared<Adapter>(core_, name_, fixed_);
    std::string joined = name_;
    if (!joined.empty()) joined += '.';
    joined.append(name);
    return std::make_shared<Adapter>(core_, std::move(joined), fixed_);
  }

  [[gnu::noinline]] std::shared_ptr<Sink> WithValues(std::span<const Value> pairs) const override {
    PairCheck check = CheckPairs(pairs);
    if (check.fault != Fault::kNone) {
      std::optional<stacks::CallStack> stack = stacks::CallStack::Capture(1);
      DropThreadEntry(*stack);
      ReportFault(check, pairs, stack);
    }
    // Encoded once here, so that entries copy the bytes instead of encoding again.
    Scratch<Buffers> scratch;
    Buffers& b = *scratch;
    b.line.Clear();
    b.line.Append(fixed_);
    const bool console = core_->console();
    for (size_t i = 0; i < check.valid; i += 2) {
      std::string_view before = b.line.View().empty() ? "" : console ? ", " : ",";
      internal::AppendPair(b, before, console, pairs[i].AsString(), pairs[i + 1], false);
    }
    return std::make_shared<Adapter>(core_, name_, std::string(b.line.View()));
  }

 private:
  static Level LevelOf(int verbosity) { return verbosity <= 0 ? Level::kInfo : Level::kDebug; }

  [[gnu::always_inline]] void Log(Level level, const errors::Error* error, std::string_view message,
                                  std::span<const Value> pairs) const {
    if (!core_->Enabled(level)) return;
    chronos::Time t;
    if (!core_->Admit(level, message, t)) return;
    PairCheck check = CheckPairs(pairs);
    const bool with_stack = level >= core_->config.stack_level;
    std::optional<stacks::CallStack> stack;
    if (with_stack || check.fault != Fault::kNone) {
      stack = stacks::CallStack::Capture(1);
      DropThreadEntry(*stack);
    }
    ReportFault(check, pairs, stack);
    Write(
        Entry{level, t, message, pairs.first(check.valid), error, with_stack ? &*stack : nullptr});
  }

  // The outermost frame is the thread's entry. The first frame lies inside the handle's
  // inlined call (Info and Error always are), whose inline frame the stack leaves out.
  static void DropThreadEntry(stacks::CallStack& stack) {
    stack.DropOutermost();
    stack.HideInlinedHelpers(1);
  }

  // A malformed key/value list is reported by an entry of its own, before the entry itself.
  void ReportFault(const PairCheck& check, std::span<const Value> pairs,
                   const std::optional<stacks::CallStack>& stack) const {
    if (check.fault == Fault::kNone) return;
    const Level level = Level::kDPanic;
    if (!core_->Enabled(level)) return;
    std::string_view message =
        check.fault == Fault::kOddCount
            ? "odd number of arguments passed as key-value pairs for logging"
            : "non-string key argument passed to logging, ignoring all later arguments";
    chronos::Time t;
    if (!core_->Admit(level, message, t)) return;
    const Value fault_pairs[] = {
        Value(check.fault == Fault::kOddCount ? "ignored key" : "invalid key"), pairs[check.valid]};
    Write(Entry{level, t, message, fault_pairs, nullptr,
                level >= core_->config.stack_level && stack ? &*stack : nullptr});
  }

  void Write(const Entry& entry) const {
    Scratch<Buffers> scratch;
    Buffers& b = *scratch;
    b.line.Clear();
    const internal::LoggerContext context{name_, fixed_};
    if (core_->console()) {
      internal::EncodeConsoleLine(entry, context, b);
    } else {
      internal::EncodeJsonLine(entry, context, b);
    }
    const std::shared_ptr<ByteWriter>& out = core_->config.out;
    if (!out) return;
    WriteResult result = out->Write(b.line.View());
    if (result.error) {
      // The entry is lost; say so once on the same destination and go on.
      std::string report = entry.time.Local().String();
      report += " write error: ";
      report += result.error.Message();
      report += '\n';
      out->Write(report);
    }
  }

  std::shared_ptr<const Core> core_;
  std::string name_;
  std::string fixed_;  // encoded fixed pairs, without the leading separator
};

}  // namespace

Config ProductionConfig(std::shared_ptr<ByteWriter> out, Level level, Encoding encoding) {
  Config config;
  config.out = std::move(out);
  config.encoding = encoding;
  config.level = level;
  // Sampling applies whenever the level below debug is off, which no setting turns on.
  config.sampling = level > static_cast<Level>(-2);
  config.stack_level = Level::kError;
  return config;
}

Config DevelopmentConfig(std::shared_ptr<ByteWriter> out, Encoding encoding) {
  Config config;
  config.out = std::move(out);
  config.encoding = encoding;
  config.level = Level::kDebug;
  config.sampling = false;
  config.stack_level = Level::kWarn;
  return config;
}

Logger New(Config config) {
  auto core = std::make_shared<const Core>(std::move(config));
  return Logger(std::make_shared<Adapter>(std::move(core), std::string(), std::string()));
}

Logger NewDevelopmentConsoleLogger() { return New(DevelopmentConfig(Stdout())); }

}  // namespace logging
