#include "platform/log/core.h"

#include <sys/mman.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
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
// which the current one-second window ends. The table (about 450 KB) is mapped as fresh zero
// pages that the kernel only provides once touched: a program that makes a logger and never
// logs through it pays nothing for it, and one that logs pays for the pages of its messages.
class Sampler {
 public:
  Sampler() {
    void* p =
        mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    counters_ = static_cast<Counter*>(p);
  }
  ~Sampler() { munmap(counters_, kTableBytes); }
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  // Plain integers in zero pages, reached only through atomic references.
  struct Counter {
    int64_t reset_after;  // the end of the current window
    uint64_t count;
  };

  // The entry's counter; null when its level is not sampled.
  Counter* Find(Level level, std::string_view message) {
    int row = static_cast<int>(level) + 1;
    if (row < 0 || row >= kSampledLevels) return nullptr;
    return &counters_[row * kCountersPerLevel + (MessageHash(message) & (kCountersPerLevel - 1))];
  }

  // Counts an entry whose time is below `bound` when that is before the window's end, and
  // returns the count; 0, with nothing counted, when it cannot tell.
  static uint64_t CountIfBefore(Counter& c, int64_t bound) {
    if (std::atomic_ref<int64_t>(c.reset_after).load() <= bound) return 0;
    return std::atomic_ref<uint64_t>(c.count).fetch_add(1) + 1;
  }

  // Counts an entry at time `now`, which starts a new window once the current one has ended.
  static uint64_t Count(Counter& c, int64_t now) {
    std::atomic_ref<int64_t> reset_after_ref(c.reset_after);
    std::atomic_ref<uint64_t> count(c.count);
    int64_t reset_after = reset_after_ref.load();
    if (reset_after > now) return count.fetch_add(1) + 1;
    count.store(1);
    // Another thread that saw the same old deadline lost the race: it counts on instead.
    // A clock at the end of the nanosecond range keeps its deadline there.
    constexpr int64_t kLatest = std::numeric_limits<int64_t>::max();
    const int64_t deadline = now > kLatest - kSampleTickNanos ? kLatest : now + kSampleTickNanos;
    if (!reset_after_ref.compare_exchange_strong(reset_after, deadline)) {
      return count.fetch_add(1) + 1;
    }
    return 1;
  }

  static bool Written(uint64_t n) {
    return n <= kSampleFirst || (n - kSampleFirst) % kSampleThereafter == 0;
  }

 private:
  static constexpr size_t kTableBytes = sizeof(Counter) * kSampledLevels * kCountersPerLevel;
  static_assert(alignof(Counter) >= std::atomic_ref<int64_t>::required_alignment &&
                alignof(Counter) >= std::atomic_ref<uint64_t>::required_alignment);

  Counter* counters_ = nullptr;
};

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

  Config config;
  std::unique_ptr<Sampler> sampler;
  int64_t coarse_lag = 0;  // of the coarse clock behind the entry clock; 0: no coarse clock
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
  w.Raw("");
  json::AppendFloat(w.buffer(), value, w.options().floats);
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

// The members that Kubernetes object references and namespaced names share; the namespace
// is left out when empty.
void WriteNamespaceAndName(json::Writer& w, std::string_view name_space, std::string_view name) {
  if (!name_space.empty()) {
    w.Key("namespace");
    w.String(name_space);
  }
  w.Key("name");
  w.String(name);
}

// A value's own JSON form, as a general-purpose encoder writes it.
void WriteReflected(json::Writer& w, const Value& v) {
  w.Raw("");
  json::Writer reflected(w.buffer(), kReflected);
  v.WriteJson(reflected);
}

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
      if (!call) {
        // Outside the pairs of a call a Kubernetes object is written by its JSON form.
        WriteReflected(w, v);
        return;
      }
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
      WriteNamespaceAndName(w, ref.name_space, ref.name);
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
      WriteNamespaceAndName(w, nn.name_space, nn.name);
      w.EndObject();
      return;
    }
    case Value::Kind::kJson:
      WriteReflected(w, v);
      return;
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

// ---- lines ----

// The bytes of a line. Appends check the room once and then write through a pointer; the
// memory is kept between entries, so a warm buffer never allocates.
class Line {
 public:
  Line() = default;
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  ~Line() { std::free(data_); }

  // Room for `n` more bytes; returns where they go. Commit tells where the writing ended.
  char* Reserve(size_t n) {
    if (n > static_cast<size_t>(cap_ - end_)) [[unlikely]]
      Grow(n);
    return end_;
  }
  void Commit(char* end) { end_ = end; }

  void Append(std::string_view text) {
    if (text.empty()) return;  // an empty view may have no data pointer
    char* p = Reserve(text.size());
    std::memcpy(p, text.data(), text.size());
    end_ = p + text.size();
  }
  void Append(char c) {
    *Reserve(1) = c;
    ++end_;
  }
  void Clear() { end_ = data_; }
  std::string_view View() const { return {data_, static_cast<size_t>(end_ - data_)}; }

 private:
  void Grow(size_t n) {
    size_t size = static_cast<size_t>(end_ - data_);
    size_t cap = std::max({size + n, 2 * static_cast<size_t>(cap_ - data_), size_t{512}});
    char* data = static_cast<char*>(std::realloc(data_, cap));
    if (data == nullptr) throw std::bad_alloc();
    data_ = data;
    end_ = data + size;
    cap_ = data + cap;
  }

  char* data_ = nullptr;
  char* end_ = nullptr;
  char* cap_ = nullptr;
};

// Copies `text` to `p` and returns the end. Short texts (keys, words) are copied inline
// with two overlapping loads and stores instead of a library call.
inline char* Put(char* p, std::string_view text) {
  const char* s = text.data();
  const size_t n = text.size();
  if (n >= 8 && n <= 16) {
    uint64_t head, tail;
    std::memcpy(&head, s, 8);
    std::memcpy(&tail, s + n - 8, 8);
    std::memcpy(p, &head, 8);
    std::memcpy(p + n - 8, &tail, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t head, tail;
    std::memcpy(&head, s, 4);
    std::memcpy(&tail, s + n - 4, 4);
    std::memcpy(p, &head, 4);
    std::memcpy(p + n - 4, &tail, 4);
  } else if (n > 16) {
    std::memcpy(p, s, n);
  } else if (n > 0) {
    p[0] = s[0];
    p[n / 2] = s[n / 2];
    p[n - 1] = s[n - 1];
  }
  return p + n;
}

// Nonzero when one of the eight bytes of `w` needs escaping under any option: a control
// byte, a byte from 0x80 on, the quotation mark or the backslash. The fallback where SSE2 is
// missing.
[[maybe_unused]] inline uint64_t EscapeFlags(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  uint64_t quote = w ^ (kOnes * '"');
  uint64_t backslash = w ^ (kOnes * '\\');
  return (w | ((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) |
          ((backslash - kOnes) & ~backslash)) &
         kHigh;
}

#if defined(__SSE2__)
// Bit i set when byte i of `v` needs escaping. The signed comparison with 0x20 also takes
// every byte from 0x80 on.
inline unsigned EscapeMask(__m128i v) {
  __m128i control = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
}
#endif

// Copies `text` to `p` when none of its bytes needs escaping and returns the end; null
// otherwise (bytes may have been written, the caller starts over). Scans as it copies, with
// overlapping loads at the ends rather than byte loops.
inline char* PutIfPlain(char* p, std::string_view text) {
  const char* s = text.data();
  const size_t n = text.size();
#if defined(__SSE2__)
  if (n >= 16) {
    unsigned flags = 0;
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      flags |= EscapeMask(v);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
    }
    if (i < n) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16));
      flags |= EscapeMask(v);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 16), v);
    }
    return flags == 0 ? p + n : nullptr;
  }
  if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, s, 8);
    std::memcpy(&tail, s + n - 8, 8);
    std::memcpy(p, &head, 8);
    std::memcpy(p + n - 8, &tail, 8);
    unsigned flags =
        EscapeMask(_mm_set_epi64x(static_cast<int64_t>(tail), static_cast<int64_t>(head)));
    return flags == 0 ? p + n : nullptr;
  }
  if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, s, 4);
    std::memcpy(&tail, s + n - 4, 4);
    std::memcpy(p, &head, 4);
    std::memcpy(p + n - 4, &tail, 4);
    uint64_t both = head | (uint64_t{tail} << 32);
    unsigned flags = EscapeMask(_mm_cvtsi64_si128(static_cast<int64_t>(both))) & 0xFFu;
    return flags == 0 ? p + n : nullptr;
  }
  uint64_t flags = 0;
#else
  uint64_t flags = 0;
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      flags |= EscapeFlags(w);
      std::memcpy(p + i, &w, 8);
    }
    if (i < n) {
      uint64_t w;
      std::memcpy(&w, s + n - 8, 8);
      flags |= EscapeFlags(w);
      std::memcpy(p + n - 8, &w, 8);
    }
    return flags == 0 ? p + n : nullptr;
  }
  if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, s, 4);
    std::memcpy(&tail, s + n - 4, 4);
    flags = EscapeFlags(head | (uint64_t{tail} << 32));
    std::memcpy(p, &head, 4);
    std::memcpy(p + n - 4, &tail, 4);
    return flags == 0 ? p + n : nullptr;
  }
#endif
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    flags |= c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
    p[i] = s[i];
  }
  return flags == 0 ? p + n : nullptr;
}

// A line and the scratch texts its encoding needs. One set per thread is reused; a
// destination or a value's own form that logs while a line is being written gets a set of
// its own (see Lease).
struct Buffers {
  Line line;
  std::string spill;    // output of the general writer, then copied into the line
  std::string escaped;  // a text that needed escapes
  std::string message;  // an error's text
  std::string detail;   // an error's detailed form
};

// Appends `before`, the quoted text and `after`; texts that need escapes go through the full
// escaper.
[[gnu::noinline]] void AppendEscaped(Buffers& b, std::string_view before, std::string_view text,
                                     std::string_view after) {
  b.escaped.clear();
  json::AppendString(b.escaped, text, json::kMinimalEscapes);
  char* p = b.line.Reserve(before.size() + b.escaped.size() + after.size());
  p = Put(p, before);
  p = Put(p, b.escaped);
  b.line.Commit(Put(p, after));
}

[[gnu::always_inline]] inline void AppendQuoted(Buffers& b, std::string_view before,
                                                std::string_view text, std::string_view after) {
  char* p = b.line.Reserve(before.size() + text.size() + after.size() + 2);
  p = Put(p, before);
  *p++ = '"';
  if (char* end = PutIfPlain(p, text)) [[likely]] {
    *end++ = '"';
    b.line.Commit(Put(end, after));
    return;
  }
  AppendEscaped(b, before, text, after);
}

// The "ts" text and its closing quote. "2024-01-02T08:34:05." and "+0530" of the current
// second are kept per thread: only the milliseconds change between most entries.
void AppendLocalTimestamp(Line& line, const chronos::Time& time) {
  struct Cache {
    int64_t second = INT64_MIN;
    int32_t offset = 0;
    char text[40];  // prefix, three digits of milliseconds, suffix and quote
    size_t size = 0;
  };
  thread_local Cache cache;
  chronos::Time local = time.Local();
  if (local.UnixSeconds() != cache.second || local.OffsetSeconds() != cache.offset) [[unlikely]] {
    std::string full;
    local.AppendISO8601Millis(full);
    if (full.size() < 24 || full.size() + 1 > sizeof cache.text || full[19] != '.') {
      line.Append(full);
      line.Append('"');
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
  line.Append(std::string_view(cache.text, cache.size));
}

// Below 2^53 the fixed form of to_chars gives exactly the shortest digits in plain notation,
// without the detour through the exponent form; larger magnitudes would print every digit of
// the exact integer instead.
constexpr double kExactIntegerLimit = 9007199254740992.0;

// The shortest plain text of `value` when it has at most 15 significant digits and at most
// nine after the point, as most logged numbers (ratios, seconds) have; null otherwise. Much
// cheaper than the general conversion.
//
// For the fewest fractional digits k, m = round(value * 10^k) is tried. m / 10^k is the
// correctly rounded quotient of two exact numbers, so it equals `value` exactly when the
// decimal m * 10^-k reads back as `value`. With under 10^15 for |m|, the product is within a
// quarter of m whenever such a decimal exists, so no k is skipped, and at that precision no
// other decimal with k digits reads back the same: the first hit is the shortest text.
char* PutShortDecimal(char* p, double value) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  if (value == 0 || !(std::fabs(value) < 1e15)) return nullptr;  // -0 keeps its sign elsewhere
  for (int k = 0; k < 10; ++k) {
    double scaled = value * kPowers[k];
    if (!(std::fabs(scaled) < 1e15)) return nullptr;
    double m = static_cast<double>(static_cast<int64_t>(scaled + (scaled < 0 ? -0.5 : 0.5)));
    if (m / kPowers[k] != value) continue;
    if (m < 0) *p++ = '-';
    char digits[24];
    char* end =
        std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(std::fabs(m))).ptr;
    size_t n = static_cast<size_t>(end - digits);
    size_t fraction = static_cast<size_t>(k);
    if (fraction == 0) return Put(p, std::string_view(digits, n));
    if (n > fraction) {
      p = Put(p, std::string_view(digits, n - fraction));
      *p++ = '.';
      return Put(p, std::string_view(digits + n - fraction, fraction));
    }
    *p++ = '0';
    *p++ = '.';
    for (size_t i = n; i < fraction; ++i) *p++ = '0';
    return Put(p, std::string_view(digits, n));
  }
  return nullptr;
}

void AppendPlainDouble(Buffers& b, double value) {
  if (std::fabs(value) < kExactIntegerLimit) [[likely]] {
    constexpr size_t kRoom = 400;  // the longest fixed form (5e-324) has 326 bytes
    char* p = b.line.Reserve(kRoom);
    if (char* end = PutShortDecimal(p, value)) {
      b.line.Commit(end);
      return;
    }
    b.line.Commit(std::to_chars(p, p + kRoom, value, std::chars_format::fixed).ptr);
    return;
  }
  b.spill.clear();
  json::AppendFloat(b.spill, value, json::FloatForm::kPlain);
  b.line.Append(b.spill);
}

// `"key":` or `"key": ` after `before`, with `suffix` appended to the key.
void AppendKey(Buffers& b, std::string_view before, std::string_view key, std::string_view suffix,
               bool spaced) {
  std::string_view colon = spaced ? ": " : ":";
  if (suffix.empty()) {
    AppendQuoted(b, before, key, colon);
    return;
  }
  std::string joined;
  joined.reserve(key.size() + suffix.size());
  joined.append(key).append(suffix);
  AppendQuoted(b, before, joined, colon);
}

// The general path for what the line's own paths do not cover: through a JSON writer into
// the spill buffer, then into the line.
template <typename F>
void AppendThroughWriter(Buffers& b, const json::WriterOptions& options, F&& write) {
  b.spill.clear();
  json::Writer w(b.spill, options);
  write(w);
  b.line.Append(b.spill);
}

// An error under `key` after `before`: its message; in JSON lines then either "<key>Causes"
// or "<key>Verbose" when the detailed form says more (see WriteErrorPair).
void AppendErrorPair(Buffers& b, std::string_view before, Encoding encoding, std::string_view key,
                     const errors::Error& error) {
  const bool console = encoding == Encoding::kConsole;
  const json::WriterOptions& options = console ? kConsolePairs : kJsonLine;
  if (!error || (!console && !error.Causes().empty())) {
    b.line.Append(before);
    AppendThroughWriter(b, options,
                        [&](json::Writer& w) { WriteErrorPair(w, encoding, key, error); });
    return;
  }
  AppendKey(b, before, key, {}, console);
  b.message.clear();
  error.AppendMessage(b.message);
  AppendQuoted(b, {}, b.message, {});
  if (console || error.Node()->DetailIsMessage()) return;
  b.detail.clear();
  error.Node()->AppendDetailed(b.detail);
  if (b.detail == b.message) return;
  AppendKey(b, ",", key, "Verbose", false);
  AppendQuoted(b, {}, b.detail, {});
}

// The separator between pairs: nothing, "," or ", ".
inline char* PutSeparator(char* p, std::string_view separator) {
  if (!separator.empty()) {
    p[0] = separator[0];
    p[1] = separator[separator.size() - 1];  // room for two was reserved
  }
  return p + separator.size();
}

// The most frequent pairs, a plain key with a plain text, an integer, a boolean or a short
// number, with one room check and no intermediate steps. False when the pair is none of
// these (nothing written).
[[gnu::always_inline]] inline bool AppendCommonPair(Buffers& b, std::string_view separator,
                                                    std::string_view key, const Value& v,
                                                    bool console) {
  if (separator.size() > 2) return false;
  size_t room = 2 + key.size() + 4;  // separator, quotes, colon and space
  switch (v.kind()) {
    case Value::Kind::kString:
      room += v.AsString().size() + 2;
      break;
    case Value::Kind::kInt:
    case Value::Kind::kUint:
      room += 24;
      break;
    case Value::Kind::kBool:
      room += 5;
      break;
    case Value::Kind::kDouble:
      if (!(std::fabs(v.AsDouble()) < 1e15)) return false;
      room += 32;  // sign, 15 digits, point and zeros
      break;
    default:
      return false;
  }
  char* p = PutSeparator(b.line.Reserve(room), separator);
  *p++ = '"';
  p = PutIfPlain(p, key);
  if (p == nullptr) return false;
  *p++ = '"';
  *p++ = ':';
  if (console) *p++ = ' ';
  switch (v.kind()) {
    case Value::Kind::kString:
      *p++ = '"';
      p = PutIfPlain(p, v.AsString());
      if (p == nullptr) return false;
      *p++ = '"';
      break;
    case Value::Kind::kInt:
      p = std::to_chars(p, p + 24, v.AsInt()).ptr;
      break;
    case Value::Kind::kUint:
      p = std::to_chars(p, p + 24, v.AsUint()).ptr;
      break;
    case Value::Kind::kBool:
      if (v.AsBool()) {
        std::memcpy(p, "true", 4);
        p += 4;
      } else {
        std::memcpy(p, "false", 5);
        p += 5;
      }
      break;
    default:
      p = PutShortDecimal(p, v.AsDouble());
      if (p == nullptr) return false;
      break;
  }
  b.line.Commit(p);
  return true;
}

// `before` and `"key":value` straight into the line; the common kinds skip the general writer.
void AppendPair(Buffers& b, std::string_view before, Encoding encoding, std::string_view key,
                const Value& v, bool call) {
  if (v.kind() == Value::Kind::kError) {
    AppendErrorPair(b, before, encoding, key, v.AsError());
    return;
  }
  const bool console = encoding == Encoding::kConsole;
  if (AppendCommonPair(b, before, key, v, console)) return;
  AppendKey(b, before, key, {}, console);
  switch (v.kind()) {
    case Value::Kind::kString:
      AppendQuoted(b, {}, v.AsString(), {});
      return;
    case Value::Kind::kBool:
      b.line.Append(v.AsBool() ? std::string_view("true") : std::string_view("false"));
      return;
    case Value::Kind::kInt: {
      char* p = b.line.Reserve(24);
      b.line.Commit(std::to_chars(p, p + 24, v.AsInt()).ptr);
      return;
    }
    case Value::Kind::kUint: {
      char* p = b.line.Reserve(24);
      b.line.Commit(std::to_chars(p, p + 24, v.AsUint()).ptr);
      return;
    }
    case Value::Kind::kDouble:
      if (std::isfinite(v.AsDouble())) {
        AppendPlainDouble(b, v.AsDouble());
        return;
      }
      break;
    default:
      break;
  }
  AppendThroughWriter(b, console ? kConsolePairs : kJsonLine,
                      [&](json::Writer& w) { WriteValue(w, encoding, v, call); });
}

// The thread's buffers, or fresh ones when the thread's are in use further up the stack.
class Lease {
 public:
  Lease() : busy_(Busy()) {
    if (busy_) {
      own_ = std::make_unique<Buffers>();
      buffers_ = own_.get();
    } else {
      Busy() = true;
      buffers_ = &Shared();
      buffers_->line.Clear();
    }
  }
  ~Lease() {
    if (!busy_) Busy() = false;
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Buffers& operator*() { return *buffers_; }

 private:
  static bool& Busy() {
    thread_local bool busy = false;
    return busy;
  }
  static Buffers& Shared() {
    thread_local Buffers buffers;
    return buffers;
  }
  bool busy_;
  std::unique_ptr<Buffers> own_;
  Buffers* buffers_;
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
    Lease lease;
    Buffers& b = *lease;
    b.line.Append(fixed_);
    const std::string_view separator = core_->config.encoding == Encoding::kConsole ? ", " : ",";
    for (size_t i = 0; i < check.valid; i += 2) {
      AppendPair(b, b.line.View().empty() ? std::string_view() : separator, core_->config.encoding,
                 pairs[i].AsString(), pairs[i + 1], false);
    }
    return std::make_shared<Adapter>(core_, name_, std::string(b.line.View()));
  }

 private:
  static Level LevelOf(int verbosity) { return verbosity <= 0 ? Level::kInfo : Level::kDebug; }

  // The outermost frame is the thread's entry. The first frame lies inside the handle's
  // inlined call (Info and Error always are), whose inline frame the stack leaves out.
  static void DropThreadEntry(errors::CallStack& stack) {
    stack.DropOutermost();
    stack.HideInlinedHelpers(1);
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
    Lease lease;
    Buffers& b = *lease;
    if (core_->config.encoding == Encoding::kConsole) {
      EncodeConsole(entry, b);
    } else {
      EncodeJson(entry, b);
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

  void EncodeJson(const Entry& entry, Buffers& b) const {
    Line& line = b.line;
    line.Append(JsonLinePrefix(entry.level));
    AppendLocalTimestamp(line, entry.time);
    if (!name_.empty()) AppendQuoted(b, ",\"logger\":", name_, {});
    AppendQuoted(b, ",\"msg\":", entry.message, {});
    if (!fixed_.empty()) {
      line.Append(',');
      line.Append(fixed_);
    }
    for (size_t i = 0; i < entry.pairs.size(); i += 2) {
      AppendPair(b, ",", Encoding::kJson, entry.pairs[i].AsString(), entry.pairs[i + 1], true);
    }
    if (entry.error && *entry.error)
      AppendErrorPair(b, ",", Encoding::kJson, "error", *entry.error);
    if (entry.stack) AppendQuoted(b, ",\"stacktrace\":", entry.stack->Render(), {});
    line.Append("}\n");
  }

  void EncodeConsole(const Entry& entry, Buffers& b) const {
    Line& line = b.line;
    b.spill.clear();
    json::AppendFloat(b.spill, entry.time.UnixSecondsDouble(), json::FloatForm::kGeneral);
    line.Append(b.spill);
    line.Append('\t');
    line.Append(LevelWordUpper(entry.level));
    line.Append('\t');
    line.Append(entry.message);
    bool has_error = entry.error && *entry.error;
    if (!fixed_.empty() || !entry.pairs.empty() || has_error) {
      line.Append("\t{");
      std::string_view before;  // nothing before the first pair, ", " before every other
      if (!fixed_.empty()) {
        line.Append(fixed_);
        before = ", ";
      }
      for (size_t i = 0; i < entry.pairs.size(); i += 2) {
        AppendPair(b, before, Encoding::kConsole, entry.pairs[i].AsString(), entry.pairs[i + 1],
                   true);
        before = ", ";
      }
      if (has_error) AppendErrorPair(b, before, Encoding::kConsole, "error", *entry.error);
      line.Append('}');
    }
    if (entry.stack) {
      line.Append('\n');
      line.Append(entry.stack->Render());
    }
    line.Append('\n');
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
