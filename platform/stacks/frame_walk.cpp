#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "platform/stacks/frame_walk_internal.h"

namespace stacks::internal {
namespace {

// DWARF register numbers of x86-64.
constexpr uint64_t kFramePointer = 6;
constexpr uint64_t kStackPointer = 7;
constexpr uint64_t kReturnAddress = 16;

// Pointer encodings (DW_EH_PE_*): the low nibble is the form, the high one what it is
// relative to.
constexpr uint8_t kPcRelative = 0x10;

// A bounded reader over one record; a read past its end fails and every later one too.
class Reader {
 public:
  Reader(std::span<const uint8_t> data, uintptr_t address) : data_(data), address_(address) {}

  bool ok() const { return ok_; }
  bool AtEnd() const { return at_ >= data_.size(); }
  uintptr_t Address() const { return address_ + at_; }

  template <typename T>
  T Fixed() {
    T value{};
    if (!Take(sizeof(T))) return value;
    std::memcpy(&value, data_.data() + at_ - sizeof(T), sizeof(T));
    return value;
  }
  uint64_t Uleb() {
    uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      const uint8_t byte = Fixed<uint8_t>();
      if (!ok_ || shift >= 64) return Fail();
      value |= uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) return value;
    }
  }
  int64_t Sleb() {
    uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      const uint8_t byte = Fixed<uint8_t>();
      if (!ok_ || shift >= 64) return static_cast<int64_t>(Fail());
      value |= uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) {
        if (shift + 7 < 64 && (byte & 0x40) != 0) value |= ~uint64_t{0} << (shift + 7);
        return static_cast<int64_t>(value);
      }
    }
  }
  // A pointer in `encoding`: 4 or 8 bytes, absolute or relative to its field, as linkers
  // write them.
  uintptr_t Pointer(uint8_t encoding) {
    const uintptr_t field = Address();
    uint64_t value = 0;
    switch (encoding & 0x0f) {
      case 0x00:  // absolute
      case 0x04:  // unsigned 8 bytes
      case 0x0c:  // signed 8 bytes
        value = Fixed<uint64_t>();
        break;
      case 0x03:
        value = Fixed<uint32_t>();
        break;
      case 0x0b:
        value = static_cast<uint64_t>(int64_t{Fixed<int32_t>()});
        break;
      default:
        return Fail();
    }
    switch (encoding & 0xf0) {
      case 0x00:
        return value;
      case kPcRelative:
        return field + value;
      default:
        return Fail();
    }
  }
  bool Skip(uint64_t n) { return Take(n); }
  // The bytes up to a zero, which is consumed.
  std::span<const uint8_t> Text() {
    const size_t from = at_;
    while (!AtEnd() && data_[at_] != 0) ++at_;
    if (!Take(1)) return {};
    return data_.subspan(from, at_ - 1 - from);
  }
  Reader Sub(uint64_t n) {
    const size_t from = at_;
    if (!Take(n)) return Reader({}, 0);
    return Reader(data_.subspan(from, n), address_ + from);
  }

 private:
  bool Take(uint64_t n) {
    if (!ok_ || n > data_.size() - at_) {
      ok_ = false;
      return false;
    }
    at_ += n;
    return true;
  }
  uint64_t Fail() {
    ok_ = false;
    return 0;
  }

  std::span<const uint8_t> data_;
  uintptr_t address_;
  size_t at_ = 0;
  bool ok_ = true;
};

// What the common information entry says about every frame description entry that uses it.
struct Common {
  uint64_t code_alignment = 1;
  int64_t data_alignment = 1;
  uint8_t pointer_encoding = 0;  // of the entries' addresses
  bool augmented = false;        // the entries carry augmentation data to skip
  Reader instructions{{}, 0};
};

std::optional<Common> ReadCommon(Reader r) {
  Common c;
  if (r.Fixed<uint32_t>() != 0) return std::nullopt;  // the id of a common entry
  const uint8_t version = r.Fixed<uint8_t>();
  if (version != 1 && version != 3) return std::nullopt;
  const std::span<const uint8_t> augmentation = r.Text();
  c.code_alignment = r.Uleb();
  c.data_alignment = r.Sleb();
  const uint64_t return_column = version == 1 ? r.Fixed<uint8_t>() : r.Uleb();
  if (!r.ok() || return_column != kReturnAddress) return std::nullopt;
  if (!augmentation.empty()) {
    if (augmentation[0] != 'z') return std::nullopt;
    c.augmented = true;
    Reader data = r.Sub(r.Uleb());
    for (uint8_t letter : augmentation.subspan(1)) {
      switch (letter) {
        case 'R':
          c.pointer_encoding = data.Fixed<uint8_t>();
          break;
        case 'L':
          (void)data.Fixed<uint8_t>();
          break;
        case 'P':
          // Only its size matters: the personality routine is not ours to call.
          (void)data.Pointer(data.Fixed<uint8_t>() & 0x0f);
          break;
        default:
          return std::nullopt;  // 'S' (a signal frame) among others
      }
    }
    if (!data.ok()) return std::nullopt;
  }
  if (!r.ok()) return std::nullopt;
  c.instructions = r;
  return c;
}

// The rules of the registers the walk follows, as the instructions change them.
// Trivial, so that the remembered states cost nothing until used.
struct Rules {
  struct Register {
    FrameRule::Saved how;
    int64_t offset;  // from the canonical frame address, when saved there
  };
  uint64_t cfa_register;
  int64_t cfa_offset;
  bool cfa_expression;
  bool unsupported;  // a followed register got a rule the walk cannot apply
  Register return_address;
  Register frame_pointer;

  // Before any instruction every register keeps its value, the return address too, which
  // no walk can follow: the common entry says where it is saved.
  static Rules Start() {
    return {
        kStackPointer, 0, false, false, {FrameRule::Saved::kSame, 0}, {FrameRule::Saved::kSame, 0}};
  }

  // The rule of `reg` when the walk follows that register.
  Register* Followed(uint64_t reg) {
    if (reg == kReturnAddress) return &return_address;
    if (reg == kFramePointer) return &frame_pointer;
    return nullptr;
  }
  void Set(uint64_t reg, FrameRule::Saved how, int64_t offset = 0) {
    if (Register* r = Followed(reg)) *r = {how, offset};
  }
  void Restore(uint64_t reg, const Rules& initial) {
    if (Register* r = Followed(reg)) {
      *r = reg == kReturnAddress ? initial.return_address : initial.frame_pointer;
    }
  }
  // A rule of a kind the walk does not apply (in a register, an expression, a value).
  void Unfollowed(uint64_t reg) {
    if (Followed(reg) != nullptr) unsupported = true;
  }
};

// Runs `r`'s instructions for the code from `location` up to `pc`. `initial` holds the
// rules after the common entry's own instructions, which a restore goes back to. Only the
// instructions that compilers and assemblers write for x86-64 are followed; any other leaves
// the stack to the unwinder.
bool Run(Reader r, const Common& c, uintptr_t location, uintptr_t pc, Rules& rules,
         const Rules& initial) {
  constexpr int kMaxRemembered = 8;
  Rules remembered[kMaxRemembered];
  int depth = 0;
  bool overflow = false;  // an offset beyond 64 bits: not a record any compiler wrote
  const auto saved_at = [&](uint64_t reg, int64_t factored) {
    int64_t offset = 0;
    overflow |= __builtin_mul_overflow(factored, c.data_alignment, &offset);
    rules.Set(reg, FrameRule::Saved::kAt, offset);
  };
  while (!r.AtEnd()) {
    const uint8_t op = r.Fixed<uint8_t>();
    uint64_t advance = 0;  // code units this instruction moves the location by
    uint64_t reg = 0;
    if (op >> 6 == 1) {  // advance_loc
      advance = op & 0x3f;
    } else if (op >> 6 == 2) {  // offset
      saved_at(op & 0x3f, int64_t(r.Uleb()));
    } else if (op >> 6 == 3) {  // restore
      rules.Restore(op & 0x3f, initial);
    } else {
      switch (op) {
        case 0x00:  // nop
          break;
        case 0x02:  // advance_loc1
          advance = r.Fixed<uint8_t>();
          break;
        case 0x03:  // advance_loc2
          advance = r.Fixed<uint16_t>();
          break;
        case 0x04:  // advance_loc4
          advance = r.Fixed<uint32_t>();
          break;
        case 0x07:  // undefined
          rules.Set(r.Uleb(), FrameRule::Saved::kUndefined);
          break;
        case 0x09:  // register
          rules.Unfollowed(r.Uleb());
          (void)r.Uleb();
          break;
        case 0x0a:  // remember_state
          if (depth == kMaxRemembered) return false;
          remembered[depth++] = rules;
          break;
        case 0x0b:  // restore_state
          if (depth == 0) return false;
          rules = remembered[--depth];
          break;
        case 0x0c:  // def_cfa
          rules.cfa_register = r.Uleb();
          rules.cfa_offset = int64_t(r.Uleb());
          rules.cfa_expression = false;
          break;
        case 0x0d:  // def_cfa_register
          if (rules.cfa_expression) return false;
          rules.cfa_register = r.Uleb();
          break;
        case 0x0e:  // def_cfa_offset
          if (rules.cfa_expression) return false;
          rules.cfa_offset = int64_t(r.Uleb());
          break;
        case 0x0f:  // def_cfa_expression
          rules.cfa_expression = true;
          r.Skip(r.Uleb());
          break;
        case 0x10:  // expression
          rules.Unfollowed(r.Uleb());
          r.Skip(r.Uleb());
          break;
        case 0x11:  // offset_extended_sf
          reg = r.Uleb();
          saved_at(reg, r.Sleb());
          break;
        default:
          return false;
      }
    }
    if (!r.ok() || overflow) return false;
    if (advance != 0) {
      // The rules so far hold for the code before the new location.
      const uintptr_t to = location + advance * c.code_alignment;
      if (to < location || to > pc) return true;
      location = to;
    }
  }
  return true;
}

// The record that starts at `at`: its length field and what it counts.
std::optional<Reader> Record(std::span<const uint8_t> bytes, uintptr_t address) {
  Reader r(bytes, address);
  const uint32_t length = r.Fixed<uint32_t>();
  // Zero ends the section; all ones announces a 64-bit length, which no x86-64 linker writes.
  if (!r.ok() || length == 0 || length == 0xffffffff) return std::nullopt;
  Reader body = r.Sub(length);
  if (!body.ok()) return std::nullopt;
  return body;
}

}  // namespace

std::optional<FrameRule> RuleAt(std::span<const uint8_t> cie, uintptr_t cie_address,
                                std::span<const uint8_t> fde, uintptr_t fde_address, uintptr_t pc) {
  std::optional<Reader> entry = Record(fde, fde_address);
  std::optional<Reader> common_record = Record(cie, cie_address);
  if (!entry || !common_record) return std::nullopt;
  // The entry names its common entry by the distance back from this field.
  const uintptr_t pointer_field = entry->Address();
  const uint32_t back = entry->Fixed<uint32_t>();
  if (back == 0 || pointer_field - back != cie_address) return std::nullopt;
  std::optional<Common> c = ReadCommon(*common_record);
  if (!c) return std::nullopt;
  const uintptr_t begin = entry->Pointer(c->pointer_encoding);
  const uintptr_t range = entry->Pointer(c->pointer_encoding & 0x0f);
  if (c->augmented) entry->Skip(entry->Uleb());
  if (!entry->ok() || pc < begin || pc - begin >= range) return std::nullopt;

  Rules initial = Rules::Start();
  if (!Run(c->instructions, *c, begin, begin, initial, initial)) return std::nullopt;
  Rules rules = initial;
  if (!Run(*entry, *c, begin, pc, rules, initial)) return std::nullopt;
  if (rules.unsupported || rules.cfa_expression) return std::nullopt;
  if (rules.cfa_register != kStackPointer && rules.cfa_register != kFramePointer) {
    return std::nullopt;
  }
  if (rules.return_address.how == FrameRule::Saved::kSame) return std::nullopt;
  // Frames of two gigabytes and more are left to the unwinder.
  auto fits = [](int64_t offset) { return offset == static_cast<int32_t>(offset); };
  if (!fits(rules.cfa_offset) || !fits(rules.return_address.offset) ||
      !fits(rules.frame_pointer.offset)) {
    return std::nullopt;
  }
  FrameRule rule;
  rule.cfa_from_frame_pointer = rules.cfa_register == kFramePointer;
  rule.return_address = rules.return_address.how;
  rule.frame_pointer = rules.frame_pointer.how;
  rule.cfa_offset = static_cast<int32_t>(rules.cfa_offset);
  rule.return_address_offset = static_cast<int32_t>(rules.return_address.offset);
  rule.frame_pointer_offset = static_cast<int32_t>(rules.frame_pointer.offset);
  return rule;
}

namespace {

#if defined(__x86_64__) && defined(__GLIBC__)

uint32_t Load32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// A record in memory, as long as its length field says (the table the loader maps is trusted
// as the unwinder trusts it).
std::span<const uint8_t> RecordAt(const uint8_t* at) {
  const uint32_t length = Load32(at);
  return {at, size_t{length} + 4};
}

// The frame description entry for `pc` from the object's search table (.eh_frame_hdr), in
// the one form linkers write: 4-byte offsets from the table's start, sorted by address.
const uint8_t* FindEntry(const uint8_t* header, uintptr_t pc) {
  constexpr uint8_t kTableEncoding = 0x3b;  // signed 4 bytes, relative to the header
  constexpr uint8_t kCountEncoding = 0x03;  // unsigned 4 bytes
  if (header[0] != 1 || header[1] != (kPcRelative | 0x0b) || header[2] != kCountEncoding ||
      header[3] != kTableEncoding) {
    return nullptr;
  }
  const uint32_t count = Load32(header + 8);
  const uint8_t* table = header + 12;
  const auto base = reinterpret_cast<uintptr_t>(header);
  auto start_of = [&](uint32_t i) {
    return base + static_cast<uintptr_t>(static_cast<int32_t>(Load32(table + 8 * i)));
  };
  // The last entry that starts at or before pc.
  uint32_t low = 0, high = count;
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    if (start_of(mid) <= pc) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low == 0) return nullptr;
  const auto entry = static_cast<int32_t>(Load32(table + 8 * (low - 1) + 4));
  return header + entry;
}

std::optional<FrameRule> ReadRule(uintptr_t pc) {
  dl_find_object object;
  // A static program's loader gives no table for the program itself; the unwinder finds it.
  if (_dl_find_object(reinterpret_cast<void*>(pc), &object) != 0 ||
      object.dlfo_eh_frame == nullptr) {
    return std::nullopt;
  }
  const uint8_t* fde = FindEntry(static_cast<const uint8_t*>(object.dlfo_eh_frame), pc);
  if (fde == nullptr || Load32(fde) == 0) return std::nullopt;
  const uint8_t* cie = fde + 4 - Load32(fde + 4);
  return RuleAt(RecordAt(cie), reinterpret_cast<uintptr_t>(cie), RecordAt(fde),
                reinterpret_cast<uintptr_t>(fde), pc);
}

// The rules found before on this thread, by address. A function's rules are a fact of its
// code, true while the object that holds it stays loaded; the loader's counts of the objects
// it has loaded and unloaded tell when one may have gone, and with it every rule.
//
// dl_iterate_phdr, which gives the counts, holds the loader's lock while it runs, and a fork
// does not free that lock: a child forked while another thread reads them would wait for it
// for good. Reads take turns under a lock of ours that a fork waits for (a read is short).
constinit std::mutex g_count_turn;
void TakeCountTurn() { g_count_turn.lock(); }
void GiveCountTurn() { g_count_turn.unlock(); }
[[maybe_unused]] const int g_count_fork_handlers =
    pthread_atfork(TakeCountTurn, GiveCountTurn, GiveCountTurn);

class RuleCache {
 public:
  // Empties the cache when an object was loaded or unloaded since it was last used.
  void Check() {
    uint64_t counts[2] = {};
    std::unique_lock<std::mutex> turn(g_count_turn);
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t size, void* out) {
          if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
            static_cast<uint64_t*>(out)[0] = info->dlpi_adds;
            static_cast<uint64_t*>(out)[1] = info->dlpi_subs;
          }
          return 1;  // the counts come with the first object
        },
        counts);
    turn.unlock();
    if (counts[0] == adds_ && counts[1] == subs_ && counts[0] != 0) return;
    for (Bucket& set : sets_) {
      for (Entry& e : set.ways) e.pc = 0;
    }
    adds_ = counts[0];
    subs_ = counts[1];
  }

  std::optional<FrameRule> Find(uintptr_t pc) const {
    for (const Entry& e : sets_[Set(pc)].ways) {
      if (e.pc == pc) return e.rule;
    }
    return std::nullopt;
  }
  // Replaces the entries of a set in turn.
  void Store(uintptr_t pc, const FrameRule& rule) {
    Bucket& set = sets_[Set(pc)];
    set.ways[set.next++ % kWays] = {pc, rule};
  }

 private:
  // 256 calls: several deep stacks' worth. Four to a set, so that a few addresses that
  // land in one set do not drive each other out on every walk.
  static constexpr size_t kSetBits = 6;
  static constexpr size_t kWays = 4;
  static size_t Set(uintptr_t pc) {
    return static_cast<size_t>((pc * 0x9e3779b97f4a7c15u) >> (64 - kSetBits));
  }
  struct Entry {
    uintptr_t pc = 0;
    FrameRule rule;
  };
  struct Bucket {
    Entry ways[kWays];
    uint8_t next = 0;
  };
  uint64_t adds_ = 0;
  uint64_t subs_ = 0;
  Bucket sets_[size_t{1} << kSetBits];
};

thread_local RuleCache cache;
// Whether a walk is under way on this thread. A signal handler that takes a stack meanwhile
// walks without the cache, which the walk it interrupted may be changing.
thread_local bool walking = false;

class WalkingMark {
 public:
  WalkingMark() : nested_(walking) {
    walking = true;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  WalkingMark(const WalkingMark&) = delete;
  WalkingMark& operator=(const WalkingMark&) = delete;
  ~WalkingMark() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    walking = nested_;
  }
  bool nested() const { return nested_; }

 private:
  bool nested_;
};

// A register another function saved in its frame, which a sanitizer's view of this
// library's own variables does not cover.
[[gnu::no_sanitize_address]] uintptr_t SavedWord(uintptr_t cfa, int32_t offset) {
  return *reinterpret_cast<const uintptr_t*>(cfa + static_cast<uintptr_t>(int64_t{offset}));
}

std::optional<FrameRule> RuleFor(uintptr_t pc, bool cached) {
  if (!cached) return ReadRule(pc);
  if (std::optional<FrameRule> known = cache.Find(pc)) return known;
  std::optional<FrameRule> rule = ReadRule(pc);
  if (rule) cache.Store(pc, *rule);
  return rule;
}

#endif

}  // namespace

[[gnu::noinline]] WalkEnd WalkFrames(bool (*visit)(void* context, uintptr_t address),
                                     void* context) {
#if defined(__x86_64__) && defined(__GLIBC__)
  // The registers here, at one instruction: the rule for that address starts the walk.
  uintptr_t ip, sp, fp;
  asm volatile("lea 0(%%rip), %0\n\tmov %%rsp, %1\n\tmov %%rbp, %2" : "=r"(ip), "=r"(sp), "=r"(fp));
  bool fp_known = true;
  const WalkingMark mark;
  const bool cached = !mark.nested();
  if (cached) cache.Check();
  for (bool first = true;; first = false) {
    // A return address may follow a call that does not return, at the end of its function:
    // one byte back lies inside the call, and in the function that made it.
    const uintptr_t at = first ? ip : ip - 1;
    const std::optional<FrameRule> rule = RuleFor(at, cached);
    if (!rule) return WalkEnd::kUnsupported;
    if (!first && !visit(context, at)) return WalkEnd::kStopped;
    if (rule->return_address == FrameRule::Saved::kUndefined) return WalkEnd::kOutermost;
    if (rule->cfa_from_frame_pointer && !fp_known) return WalkEnd::kUnsupported;
    const uintptr_t cfa =
        (rule->cfa_from_frame_pointer ? fp : sp) + static_cast<uintptr_t>(rule->cfa_offset);
    // Each caller's frame lies further out; a stack that switches (a coroutine's) is left to
    // the unwinder.
    if (cfa <= sp) return WalkEnd::kUnsupported;
    const uintptr_t return_address = SavedWord(cfa, rule->return_address_offset);
    switch (rule->frame_pointer) {
      case FrameRule::Saved::kSame:
        break;
      case FrameRule::Saved::kAt:
        fp = SavedWord(cfa, rule->frame_pointer_offset);
        break;
      case FrameRule::Saved::kUndefined:
        fp_known = false;
        break;
    }
    sp = cfa;
    ip = return_address;
    if (ip == 0) return WalkEnd::kOutermost;
  }
#else
  (void)visit;
  (void)context;
  return WalkEnd::kUnsupported;
#endif
}

}  // namespace stacks::internal
