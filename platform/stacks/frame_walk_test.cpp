#include "platform/stacks/frame_walk_internal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using stacks::internal::FrameRule;
using Saved = FrameRule::Saved;

// Call frame records as a compiler writes them for x86-64: a common entry ("zR", code
// alignment 1, data alignment -8, return address in column 16, addresses 4 bytes relative
// to their field) and one entry for a function at kStart.
constexpr uintptr_t kBase = 0x10000;
constexpr uintptr_t kStart = 0x401000;
constexpr uint32_t kSize = 0x40;

struct Records {
  std::vector<uint8_t> bytes;
  size_t fde_at = 0;
};

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// `augmentation` and `initial` make the common entry, `program` the function's entry.
Records Make(const std::string& augmentation, const std::vector<uint8_t>& initial,
             const std::vector<uint8_t>& program) {
  Records r;
  std::vector<uint8_t> cie = {0, 0, 0, 0, 1};  // id 0, version 1
  cie.insert(cie.end(), augmentation.begin(), augmentation.end());
  cie.insert(cie.end(), {0, 0x01, 0x78, 0x10});
  if (!augmentation.empty()) cie.insert(cie.end(), {0x01, 0x1b});
  cie.insert(cie.end(), initial.begin(), initial.end());
  Put32(r.bytes, static_cast<uint32_t>(cie.size()));
  r.bytes.insert(r.bytes.end(), cie.begin(), cie.end());

  r.fde_at = r.bytes.size();
  std::vector<uint8_t> fde;
  Put32(fde, static_cast<uint32_t>(r.fde_at + 4));  // back to the common entry
  const uintptr_t begin_field = kBase + r.fde_at + 8;
  Put32(fde, static_cast<uint32_t>(kStart - begin_field));
  Put32(fde, kSize);
  fde.push_back(0);  // no augmentation data
  fde.insert(fde.end(), program.begin(), program.end());
  Put32(r.bytes, static_cast<uint32_t>(fde.size()));
  r.bytes.insert(r.bytes.end(), fde.begin(), fde.end());
  return r;
}

std::optional<FrameRule> RuleAt(const Records& r, uintptr_t offset) {
  std::span<const uint8_t> all(r.bytes);
  return stacks::internal::RuleAt(all.first(r.fde_at), kBase, all.subspan(r.fde_at),
                                  kBase + r.fde_at, kStart + offset);
}

// def_cfa rsp+8; return address at cfa-8.
const std::vector<uint8_t> kInitial = {0x0c, 0x07, 0x08, 0x90, 0x01};
// push %rbp; mov %rsp,%rbp; ... leave at +0x20.
const std::vector<uint8_t> kFramePointerProgram = {
    0x41, 0x0e, 0x10, 0x86, 0x02,  // +1: cfa rsp+16, rbp at cfa-16
    0x43, 0x0d, 0x06,              // +4: cfa rbp+16
    0x5c, 0x0c, 0x07, 0x08,        // +0x20: cfa rsp+8
};

struct Expected {
  bool from_fp;
  int32_t cfa;
  Saved fp;
  int32_t fp_offset;
};

TEST(FrameRuleTest, FollowsTheRulesToTheAddress) {
  const Records r = Make("zR", kInitial, kFramePointerProgram);
  struct Case {
    uintptr_t offset;
    Expected want;
  } cases[] = {
      {0, {false, 8, Saved::kSame, 0}},         {1, {false, 16, Saved::kAt, -16}},
      {3, {false, 16, Saved::kAt, -16}},        {4, {true, 16, Saved::kAt, -16}},
      {0x1f, {true, 16, Saved::kAt, -16}},      {0x20, {false, 8, Saved::kAt, -16}},
      {kSize - 1, {false, 8, Saved::kAt, -16}},
  };
  for (const Case& c : cases) {
    std::optional<FrameRule> rule = RuleAt(r, c.offset);
    ASSERT_TRUE(rule) << c.offset;
    EXPECT_EQ(rule->cfa_from_frame_pointer, c.want.from_fp) << c.offset;
    EXPECT_EQ(rule->cfa_offset, c.want.cfa) << c.offset;
    EXPECT_EQ(rule->return_address, Saved::kAt) << c.offset;
    EXPECT_EQ(rule->return_address_offset, -8) << c.offset;
    EXPECT_EQ(rule->frame_pointer, c.want.fp) << c.offset;
    EXPECT_EQ(rule->frame_pointer_offset, c.want.fp_offset) << c.offset;
  }
  EXPECT_FALSE(RuleAt(r, kSize));
  EXPECT_FALSE(RuleAt(r, uintptr_t(0) - 1));
}

TEST(FrameRuleTest, RemembersAndRestoresStates) {
  // +1: cfa 16, remembered; +3: cfa 32, rbp at cfa-24; +5: back to the remembered state;
  // +6: rbp restored to its rule in the common entry (unchanged).
  const Records r =
      Make("zR", kInitial,
           {0x41, 0x0e, 0x10, 0x0a, 0x42, 0x0e, 0x20, 0x86, 0x03, 0x42, 0x0b, 0x41, 0xc6});
  const int32_t cfa[] = {8, 16, 16, 32, 32, 16, 16};
  for (uintptr_t at = 0; at < 7; ++at) {
    std::optional<FrameRule> rule = RuleAt(r, at);
    ASSERT_TRUE(rule) << at;
    EXPECT_EQ(rule->cfa_offset, cfa[at]) << at;
    EXPECT_EQ(rule->frame_pointer, at == 3 || at == 4 ? Saved::kAt : Saved::kSame) << at;
  }
  // The outermost frame: its return address is undefined.
  std::optional<FrameRule> outermost = RuleAt(Make("zR", {0x0c, 0x07, 0x08, 0x07, 0x10}, {}), 0);
  ASSERT_TRUE(outermost);
  EXPECT_EQ(outermost->return_address, Saved::kUndefined);
}

// What the walk leaves to the unwinder, and records that do not hold together.
TEST(FrameRuleTest, RefusesWhatItDoesNotFollow) {
  struct Case {
    const char* name;
    Records records;
  };
  Records wrong_pointer = Make("zR", kInitial, kFramePointerProgram);
  wrong_pointer.bytes[wrong_pointer.fde_at + 4] ^= 4;
  Records truncated = Make("zR", kInitial, kFramePointerProgram);
  truncated.bytes.resize(truncated.bytes.size() - 3);
  Records bad_id = Make("zR", kInitial, {});
  bad_id.bytes[4] = 1;
  Case cases[] = {
      {"signal frame", Make("zRS", kInitial, {})},
      {"unknown augmentation", Make("zRX", kInitial, {})},
      {"cfa expression", Make("zR", kInitial, {0x0f, 0x01, 0x77})},
      {"return address in a register", Make("zR", kInitial, {0x09, 0x10, 0x03})},
      {"frame pointer by expression", Make("zR", kInitial, {0x10, 0x06, 0x01, 0x77})},
      {"cfa from another register", Make("zR", kInitial, {0x0d, 0x03})},
      {"restore without remember", Make("zR", kInitial, {0x0b})},
      {"unknown instruction", Make("zR", kInitial, {0x3f})},
      {"operand past the end", Make("zR", kInitial, {0x0e})},
      {"return address nowhere", Make("zR", {0x0c, 0x07, 0x08}, {})},
      {"instruction no compiler writes", Make("zR", kInitial, {0x14, 0x06, 0x02})},
      {"huge frame", Make("zR", kInitial, {0x0e, 0x80, 0x80, 0x80, 0x80, 0x10})},
      {"entry pointing elsewhere", wrong_pointer},
      {"truncated", truncated},
      {"not a common entry", bad_id},
  };
  for (const Case& c : cases) EXPECT_FALSE(RuleAt(c.records, 0)) << c.name;
}

}  // namespace
