#include "platform/log/core.h"

#include <time.h>

#include <array>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/json/json.h"

namespace logging {
namespace {

constexpr int kSampledLevels = 7;  // debug .. fatal
constexpr int kCountersPerLevel = 4096;
constexpr uint64_t kSampleFirst = 100;
constexpr uint64_t kSampleThereafter = 100;
constexpr int64_t kSampleTickNanos = 1'000'000'000;

// 32-bit FNV-1a is one multiply per byte in a chain; messages are few and repeat, so each
// thread remembers the hashes of recent ones (compared byte for byte, so never wrong).
uint32_t MessageHash(std::string_view message) {
  struct Slot {
    uint32_t size = UINT32_MAX;
    uint32_t hash = 0;
    char copy[56];
  };
  thread_local Slot slots[64];
  if (message.size() > sizeof(Slot::copy)) return internal::Fnv1a32(message);
  size_t index = ((reinterpret_cast<uintptr_t>(message.data()) >> 3) ^ message.size()) & 63;
  Slot& slot = slots[index];
  if (slot.size == message.size() && std::memcmp(slot.copy, message.data(), message.size()) == 0) {
    return slot.hash;
  }
  slot.size = static_cast<uint32_t>(message.size());
  std::memcpy(slot.copy, message.data(), message.size());
  slot.hash = internal::Fnv1a32(message);
  return slot.hash;
}

// Counters are touched by every thread that logs, without a lock: a count and the instant at
// which the current one-second window ends.
class Sampler {
 public:
  Sampler() : counters_(std::make_unique<Counter[]>(kSampledLevels * kCountersPerLevel)) {}

  bool Keep(Level level, std::string_view message, int64_t now_nanos) {
    int row = static_cast<int>(level) + 1;
    if (row < 0 || row >= kSampledLevels) return true;
    Counter& counter =
        counters_[row * kCountersPerLevel + (MessageHash(message) & (kCountersPerLevel - 1))];
    uint64_t n = IncrementOrReset(counter, now_nanos);
    return n <= kSampleFirst || (n - kSampleFirst) % kSampleThereafter == 0;
  }

 private:
  struct Counter {
    std::atomic<int64_t> reset_after{0};
    std::atomic<uint64_t> count{0};
  };

  static uint64_t IncrementOrReset(Counter& counter, int64_t now) {
    int64_t reset_after = counter.reset_after.load();
    if (reset_after > now) return counter.count.fetch_add(1) + 1;
    counter.count.store(1);
    // Another thread that saw the same old deadline lost the race: it counts on instead.
    if (!counter.reset_after.compare_exchange_strong(reset_after, now + kSampleTickNanos)) {
      return counter.count.fetch_add(1) + 1;
    }
    return 1;
  }

  std::unique_ptr<Counter[]> counters_;
};

// What every logger derived from one New shares.
struct Core {
  explicit Core(Config c) : config(std::move(c)) {
    if (config.sampling) sampler = std::make_unique<Sampler>();
  }

  bool Enabled(Level level) const { return level >= config.level; }

  // Takes the entry's time and applies sampling; false when the entry is dropped. The
  // sampling windows run on the coarse wall clock, which costs a fraction of the precise
  // one; a window still lasts one second, its edges move by at most one clock tick.
  bool Admit(Level level, std::string_view message, chronos::Time& t) const {
    if (config.clock) {
      t = config.clock();
      return !sampler || sampler->Keep(level, message, Nanos(t));
    }
    if (sampler) {
      struct timespec ts {};
      clock_gettime(CLOCK_REALTIME_COARSE, &ts);
      if (!sampler->Keep(level, message, int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec)) {
        return false;
      }
    }
    t = chronos::Time::Now();
    return true;
  }

  static int64_t Nanos(const chronos::Time& t) {
    return t.UnixSeconds() * 1'000'000'000 + t.Nanosecond();
  }

  Config config;
  std::unique_ptr<Sampler> sampler;
};

// ---- value forms ----

constexpr json::WriterOptions kJsonLine{json::kMinimalEscapes, json::FloatForm::kPlain, false};
constexpr json::WriterOptions kConsolePairs{json::kMinimalEscapes, json::FloatForm::kPlain, true};
// Values without a form of their own are written as a general-purpose JSON encoder would:
// compact, "<>&" kept, line separators escaped, exponents for very small and large numbers.
constexpr json::WriterOptions kReflected{{false, true}, json::FloatForm::kStandard, false};

// True when no byte of `text` needs escaping under any option: printable ASCII other than
// the quotation mark and the backslash. Checked eight bytes at a time; a false alarm only
// sends the text to the full escaper.
bool NeedsNoEscape(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  const char* p = text.data();
  size_t n = text.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    uint64_t quote = w ^ (kOnes * '"');
    uint64_t backslash = w ^ (kOnes * '\\');
    uint64_t flags = (w | ((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) |
                      ((backslash - kOnes) & ~backslash)) &
                     kHigh;
    if (flags) return false;
  }
  for (; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

// Appends `before`, the quoted text and `after` with one size check; texts that need
// escapes go through the full escaper.
void AppendText(std::string& out, std::string_view text,
                json::EscapeOptions escapes = json::kMinimalEscapes, std::string_view before = {},
                std::string_view after = {}) {
  if (!NeedsNoEscape(text)) {
    out += before;
    json::AppendString(out, text, escapes);
    out += after;
    return;
  }
  const size_t old = out.size();
  const size_t size = old + before.size() + text.size() + after.size() + 2;
  // Empty views may have no data pointer, which memcpy must not see.
  auto copy = [](char* to, std::string_view from) {
    if (!from.empty()) std::memcpy(to, from.data(), from.size());
    return to + from.size();
  };
  out.resize_and_overwrite(size, [&](char* p, size_t) {
    p = copy(p + old, before);
    *p++ = '"';
    p = copy(p, text);
    *p++ = '"';
    copy(p, after);
    return size;
  });
}

void WriteText(json::Writer& w, std::string_view text) {
  w.Raw("");
  AppendText(w.buffer(), text, w.options().escapes);
}

// The "ts" text and its closing quote. "2024-01-02T08:34:05." and "+0530" of the current
// second are kept per thread: only the milliseconds change between most entries.
void AppendLocalTimestamp(std::string& out, const chronos::Time& time) {
  struct Cache {
    int64_t second = INT64_MIN;
    int32_t offset = 0;
    char text[40];  // prefix, three digits of milliseconds, suffix and quote
    size_t size = 0;
  };
  thread_local Cache cache;
  chronos::Time local = time.Local();
  if (local.UnixSeconds() != cache.second || local.OffsetSeconds() != cache.offset) {
    std::string full;
    local.AppendISO8601Millis(full);
    if (full.size() < 24 || full.size() + 1 > sizeof cache.text || full[19] != '.') {
      out += full;
      out += '"';
      return;
    }
    std::memcpy(cache.text, full.data(), full.size());
    cache.text[full.size()] = '"';
    cache.size = full.size() + 1;
    cache.second = local.UnixSeconds();
    cache.offset = local.OffsetSeconds();
  }
  int millis = local.Nanosecond() / 1'000'000;
  cache.text[20] = static_cast<char>('0' + millis / 100);
  cache.text[21] = static_cast<char>('0' + millis / 10 % 10);
  cache.text[22] = static_cast<char>('0' + millis % 10);
  out.append(cache.text, cache.size);
}

void AppendBase64(std::string& out, std::span<const uint8_t> data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out += '"';
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size_t rest = data.size() - i; rest > 0) {
    uint32_t v = data[i] << 16;
    if (rest == 2) v |= data[i + 1] << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  out += '"';
}

// Non-finite numbers have no JSON form; they are written as the strings a reader expects.
bool WriteNonFinite(json::Writer& w, double value) {
  if (std::isnan(value)) {
    w.String("NaN");
  } else if (std::isinf(value)) {
    w.String(value > 0 ? "+Inf" : "-Inf");
  } else {
    return false;
  }
  return true;
}

void WriteFloat32(json::Writer& w, float value) {
  if (WriteNonFinite(w, value)) return;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  w.Raw(std::string_view(buf, res.ptr - buf));
}

void WriteDouble(json::Writer& w, double value) {
  if (!WriteNonFinite(w, value)) w.Double(value);
}

void WriteQuotedTime(json::Writer& w, const chronos::Time& t) {
  w.Raw("\"");
  t.AppendISO8601Millis(w.buffer());
  w.buffer() += '"';
}

void WriteErrorPair(json::Writer& w, Encoding encoding, std::string_view key,
                    const errors::Error& error);

// `call` tells the pairs of a call from fixed pairs: only the former get the nested forms of
// Kubernetes objects and namespaced names.
void WriteValue(json::Writer& w, Encoding encoding, const Value& v, bool call) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      w.Null();
      return;
    case Value::Kind::kString:
      WriteText(w, v.AsString());
      return;
    case Value::Kind::kBool:
      w.Bool(v.AsBool());
      return;
    case Value::Kind::kInt:
      w.Int(v.AsInt());
      return;
    case Value::Kind::kUint:
      w.Uint(v.AsUint());
      return;
    case Value::Kind::kDouble:
      WriteDouble(w, v.AsDouble());
      return;
    case Value::Kind::kFloat32:
      WriteFloat32(w, static_cast<float>(v.AsDouble()));
      return;
    case Value::Kind::kDuration:
      WriteDouble(w, static_cast<double>(v.AsDuration().count()) / 1e9);
      return;
    case Value::Kind::kTime:
      if (encoding == Encoding::kConsole) {
        WriteDouble(w, v.AsTime().UnixSecondsDouble());
      } else {
        WriteQuotedTime(w, v.AsTime());
      }
      return;
    case Value::Kind::kBytes:
      w.Raw("");
      AppendBase64(w.buffer(), v.AsBytes());
      return;
    case Value::Kind::kError: {
      // Only reached for nested uses; pairs go through WriteErrorPair.
      const errors::Error& error = v.AsError();
      if (error) {
        w.String(error.Message());
      } else {
        w.Null();
      }
      return;
    }
    case Value::Kind::kText:
      WriteText(w, v.TextForm());
      return;
    case Value::Kind::kObject: {
      ObjectRef ref = v.AsObjectRef();
      w.BeginObject();
      if (!ref.version.empty()) {
        w.Key("apiVersion");
        if (ref.group.empty()) {
          w.String(ref.version);
        } else {
          std::string gv;
          gv.reserve(ref.group.size() + 1 + ref.version.size());
          gv.append(ref.group).append("/").append(ref.version);
          w.String(gv);
        }
        w.Key("kind");
        w.String(ref.kind);
      }
      if (!ref.name_space.empty()) {
        w.Key("namespace");
        w.String(ref.name_space);
      }
      w.Key("name");
      w.String(ref.name);
      w.EndObject();
      return;
    }
    case Value::Kind::kNamespacedName: {
      const NamespacedName& nn = v.AsNamespacedName();
      if (!call) {
        // Outside the pairs of a call a namespaced name is written by its text form.
        w.String(nn.name_space + "/" + nn.name);
        return;
      }
      w.BeginObject();
      if (!nn.name_space.empty()) {
        w.Key("namespace");
        w.String(nn.name_space);
      }
      w.Key("name");
      w.String(nn.name);
      w.EndObject();
      return;
    }
    case Value::Kind::kJson: {
      w.Raw("");
      json::Writer reflected(w.buffer(), kReflected);
      v.WriteJson(reflected);
      return;
    }
  }
}

// An error under key K: its message; then either "KCauses", one {"error": ...} object per
// combined error, or "KVerbose" with the detailed form when that says more. Console lines
// show the message only.
void WriteErrorPair(json::Writer& w, Encoding encoding, std::string_view key,
                    const errors::Error& error) {
  w.Key(key);
  if (!error) {
    w.Null();
    return;
  }
  std::string message = error.Message();
  WriteText(w, message);
  if (encoding == Encoding::kConsole) return;
  std::span<const errors::Error> causes = error.Causes();
  std::string derived;
  derived.reserve(key.size() + 7);
  derived.append(key);
  if (!causes.empty()) {
    derived += "Causes";
    w.Key(derived);
    w.BeginArray();
    for (const errors::Error& cause : causes) {
      if (!cause) continue;
      w.BeginObject();
      WriteErrorPair(w, encoding, "error", cause);
      w.EndObject();
    }
    w.EndArray();
    return;
  }
  thread_local std::string detailed;
  detailed.clear();
  error.Node()->AppendDetailed(detailed);
  if (detailed != message) {
    derived += "Verbose";
    w.Key(derived);
    WriteText(w, detailed);
  }
}

// `"key":value` straight into the line; the common kinds skip the general writer.
void AppendPair(std::string& line, Encoding encoding, std::string_view key, const Value& v,
                bool call) {
  const json::WriterOptions& options = encoding == Encoding::kConsole ? kConsolePairs : kJsonLine;
  if (v.kind() == Value::Kind::kError) {
    json::Writer w(line, options);
    WriteErrorPair(w, encoding, key, v.AsError());
    return;
  }
  AppendText(line, key, json::kMinimalEscapes, {}, options.spaced ? ": " : ":");
  switch (v.kind()) {
    case Value::Kind::kString:
      AppendText(line, v.AsString());
      return;
    case Value::Kind::kBool:
      line += v.AsBool() ? "true" : "false";
      return;
    case Value::Kind::kInt:
      json::AppendInt(line, v.AsInt());
      return;
    case Value::Kind::kUint:
      json::AppendUint(line, v.AsUint());
      return;
    case Value::Kind::kDouble:
      if (std::isfinite(v.AsDouble())) {
        json::AppendFloat(line, v.AsDouble(), json::FloatForm::kPlain);
        return;
      }
      break;
    default:
      break;
  }
  json::Writer w(line, options);
  WriteValue(w, encoding, v, call);
}

// ---- lines ----

// One reusable buffer per thread, so that an entry costs no allocation once warm. A
// destination that logs while a line is being written gets a buffer of its own.
class LineBuffer {
 public:
  LineBuffer() : busy_(Busy()) {
    if (busy_) {
      buffer_ = &own_;
    } else {
      Busy() = true;
      buffer_ = &Shared();
      buffer_->clear();
    }
  }
  ~LineBuffer() {
    if (!busy_) Busy() = false;
  }
  std::string& operator*() { return *buffer_; }

 private:
  static bool& Busy() {
    thread_local bool busy = false;
    return busy;
  }
  static std::string& Shared() {
    thread_local std::string buffer;
    return buffer;
  }
  bool busy_;
  std::string own_;
  std::string* buffer_;
};

struct Entry {
  Level level;
  chronos::Time time;
  std::string_view message;
  std::span<const Value> pairs;  // well-formed: text keys, even count
  const errors::Error* error = nullptr;
  const errors::CallStack* stack = nullptr;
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

  // The stack is captured in these entry points themselves, one frame below the handle's
  // inlined call, so that it starts at the function that logged.
  [[gnu::noinline]] void Info(int verbosity, std::string_view message,
                              std::span<const Value> pairs) override {
    if (verbosity > 1) return;
    Level level = LevelOf(verbosity);
    if (!core_->Enabled(level)) return;
    chronos::Time t;
    if (!core_->Admit(level, message, t)) return;
    PairCheck check = CheckPairs(pairs);
    std::optional<errors::CallStack> stack;
    if (level >= core_->config.stack_level || check.fault != Fault::kNone) {
      stack = errors::CallStack::Capture(1);
      DropThreadEntry(*stack);
    }
    ReportFault(check, pairs, stack);
    Write(Entry{level, t, message, pairs.first(check.valid), nullptr,
                level >= core_->config.stack_level ? &*stack : nullptr});
  }

  [[gnu::noinline]] void Error(const errors::Error& error, std::string_view message,
                               std::span<const Value> pairs) override {
    const Level level = Level::kError;
    if (!core_->Enabled(level)) return;
    chronos::Time t;
    if (!core_->Admit(level, message, t)) return;
    PairCheck check = CheckPairs(pairs);
    std::optional<errors::CallStack> stack;
    if (level >= core_->config.stack_level || check.fault != Fault::kNone) {
      stack = errors::CallStack::Capture(1);
      DropThreadEntry(*stack);
    }
    ReportFault(check, pairs, stack);
    Write(Entry{level, t, message, pairs.first(check.valid), &error,
                level >= core_->config.stack_level ? &*stack : nullptr});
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
      std::optional<errors::CallStack> stack = errors::CallStack::Capture(1);
      DropThreadEntry(*stack);
      ReportFault(check, pairs, stack);
    }
    // Encoded once here, so that entries copy the bytes instead of encoding again.
    std::string fixed = fixed_;
    const std::string_view separator = core_->config.encoding == Encoding::kConsole ? ", " : ",";
    for (size_t i = 0; i < check.valid; i += 2) {
      if (!fixed.empty()) fixed += separator;
      AppendPair(fixed, core_->config.encoding, pairs[i].AsString(), pairs[i + 1], false);
    }
    return std::make_shared<Adapter>(core_, name_, std::move(fixed));
  }

 private:
  static Level LevelOf(int verbosity) { return verbosity <= 0 ? Level::kInfo : Level::kDebug; }

  // The outermost frame is the thread's entry. A stack cut at the frame limit has lost it
  // already.
  static void DropThreadEntry(errors::CallStack& stack) {
    if (stack.Frames().size() < errors::CallStack::kMaxFrames) stack.DropOutermost();
  }

  // A malformed key/value list is reported by an entry of its own, before the entry itself.
  void ReportFault(const PairCheck& check, std::span<const Value> pairs,
                   const std::optional<errors::CallStack>& stack) const {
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
    LineBuffer lease;
    std::string& line = *lease;
    if (core_->config.encoding == Encoding::kConsole) {
      EncodeConsole(entry, line);
    } else {
      EncodeJson(entry, line);
    }
    const std::shared_ptr<ByteWriter>& out = core_->config.out;
    if (!out) return;
    WriteResult result = out->Write(line);
    if (result.error) {
      // The entry is lost; say so once on the same destination and go on.
      std::string report = entry.time.Local().String();
      report += " write error: ";
      report += result.error.Message();
      report += '\n';
      out->Write(report);
    }
  }

  void EncodeJson(const Entry& entry, std::string& line) const {
    line += JsonLinePrefix(entry.level);
    AppendLocalTimestamp(line, entry.time);
    if (!name_.empty()) AppendText(line, name_, json::kMinimalEscapes, ",\"logger\":");
    AppendText(line, entry.message, json::kMinimalEscapes, ",\"msg\":");
    if (!fixed_.empty()) {
      line += ',';
      line += fixed_;
    }
    for (size_t i = 0; i < entry.pairs.size(); i += 2) {
      line += ',';
      AppendPair(line, Encoding::kJson, entry.pairs[i].AsString(), entry.pairs[i + 1], true);
    }
    if (entry.error && *entry.error) {
      line += ',';
      json::Writer w(line, kJsonLine);
      WriteErrorPair(w, Encoding::kJson, "error", *entry.error);
    }
    if (entry.stack) {
      line += ",\"stacktrace\":";
      AppendText(line, entry.stack->Render());
    }
    line += "}\n";
  }

  void EncodeConsole(const Entry& entry, std::string& line) const {
    json::AppendFloat(line, entry.time.UnixSecondsDouble(), json::FloatForm::kGeneral);
    line += '\t';
    line += LevelWordUpper(entry.level);
    line += '\t';
    line += entry.message;
    bool has_error = entry.error && *entry.error;
    if (!fixed_.empty() || !entry.pairs.empty() || has_error) {
      line += "\t{";
      bool first = true;
      auto separate = [&] {
        if (!first) line += ", ";
        first = false;
      };
      if (!fixed_.empty()) {
        separate();
        line += fixed_;
      }
      for (size_t i = 0; i < entry.pairs.size(); i += 2) {
        separate();
        AppendPair(line, Encoding::kConsole, entry.pairs[i].AsString(), entry.pairs[i + 1], true);
      }
      if (has_error) {
        separate();
        json::Writer w(line, kConsolePairs);
        WriteErrorPair(w, Encoding::kConsole, "error", *entry.error);
      }
      line += '}';
    }
    if (entry.stack) {
      line += '\n';
      line += entry.stack->Render();
    }
    line += '\n';
  }

  // {"level":"info","ts":"
  static std::string_view JsonLinePrefix(Level level) {
    static const std::array<std::string, 7> prefixes = [] {
      std::array<std::string, 7> all;
      for (int i = 0; i < 7; ++i) {
        all[i] = "{\"level\":\"";
        all[i] += LevelWord(static_cast<Level>(i - 1));
        all[i] += "\",\"ts\":\"";
      }
      return all;
    }();
    int index = static_cast<int>(level) + 1;
    return index >= 0 && index < 7 ? std::string_view(prefixes[index]) : prefixes[1];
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
