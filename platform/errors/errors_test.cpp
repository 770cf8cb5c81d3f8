/*
 * Checks error values through their public functions: plain and detailed text, identity and kind
 * searches through wraps and joins, the extent of recorded call stacks, and the out-of-memory
 * exit. Small non-inlined helpers create errors at known places, so that their function names can
 * be looked for in the rendered frames. Two local node kinds exercise the defaults that ErrorNode
 * gives its subclasses. The stack tests therefore depend on function names being resolvable in the
 * test binary.
 */
#include "platform/errors/errors.h"

#include <gmock/gmock.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/stacks/testing.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Inlining would remove this function's own frame, and the tests look for its name.
[[gnu::noinline]] errors::Error MakeStackError() { return errors::NewWithStack("boom"); }
// Its name begins with "MakeStackError" as well, so one substring check covers both helpers.
[[gnu::noinline]] errors::Error MakeStackErrorFromString(const std::string& text) {
  return errors::NewWithStack(text);
}

// Returns the second line of the detailed form, the name line of the innermost frame. This relies
// on the message holding no newline.
std::string FirstFrame(const errors::Error& err) {
  std::string detailed = err.Detailed();
  size_t start = detailed.find('\n') + 1;
  return detailed.substr(start, detailed.find('\n', start) - start);
}

TEST(ErrorsTest, AbsentErrorIsFalseAndEmpty) {
  errors::Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Message(), "");
  EXPECT_EQ(none.Detailed(), "");
  // Equality compares nodes, so this shows that joining only absent errors yields the empty handle
  // and not a node with empty text.
  EXPECT_EQ(errors::Join({errors::Error(), errors::Error()}), errors::Error());
}

TEST(ErrorsTest, WrapRendersContextAndKeepsCause) {
  errors::Error root = errors::New("disk full");
  errors::Error wrapped = errors::Wrap(errors::Wrap(root, "write tls.crt"), "save");
  EXPECT_EQ(wrapped.Message(), "save: write tls.crt: disk full");
  EXPECT_TRUE(errors::Is(wrapped, root));
  EXPECT_FALSE(errors::Is(wrapped, errors::New("disk full")));  // identity, not text
  EXPECT_FALSE(wrapped.HasDetail());
}

TEST(ErrorsTest, StackErrorHasPlainMessageAndFramesInDetail) {
  errors::Error err = MakeStackError();
  EXPECT_EQ(err.Message(), "boom");
  std::string detailed = err.Detailed();
  // First frame is the function that made the error, then a tab-indented file:line.
  EXPECT_THAT(detailed, StartsWith("boom\n"));
  // Five is the length of "boom\n", so the substring runs from the first frame's name to the end
  // of that line.
  std::string first_frame = detailed.substr(5, detailed.find('\n', 5) - 5);
  EXPECT_THAT(first_frame, HasSubstr("MakeStackError"));
  EXPECT_THAT(detailed, HasSubstr("\n\t"));
  EXPECT_THAT(detailed, HasSubstr("errors_test.cpp:"));
  EXPECT_TRUE(err.HasDetail());
}

TEST(ErrorsTest, FixedAndBuiltTextsBothStartAtTheCaller) {
  // A short text lives in the error's node, a long one beside it.
  for (const errors::Error& err : {MakeStackError(), MakeStackErrorFromString("built"),
                                   MakeStackErrorFromString(std::string(100, 'x'))}) {
    EXPECT_THAT(FirstFrame(err), HasSubstr("MakeStackError")) << err.Message();
  }
  EXPECT_EQ(MakeStackErrorFromString(std::string(100, 'x')).Message(), std::string(100, 'x'));
}

TEST(ErrorsTest, WithStackKeepsTextAndAddsFramesAfterCause) {
  errors::Error inner = MakeStackError();
  errors::Error outer = errors::WithStack(inner);
  EXPECT_EQ(outer.Message(), "boom");
  // The inner error's whole detailed form, frames included, has to come first; the size check
  // below then shows that the outer frames were added.
  EXPECT_THAT(outer.Detailed(), StartsWith(inner.Detailed()));
  EXPECT_GT(outer.Detailed().size(), inner.Detailed().size());
  EXPECT_TRUE(errors::Is(outer, inner));
}

TEST(ErrorsTest, JoinCombinesMessagesAndKeepsEach) {
  errors::Error a = errors::New("a");
  errors::Error b = errors::New("b");
  errors::Error joined = errors::Join({a, errors::Error(), b});
  EXPECT_EQ(joined.Message(), "a; b");
  // The absent error in the middle was dropped, not kept as an empty entry.
  ASSERT_EQ(joined.Causes().size(), 2u);
  EXPECT_TRUE(errors::Is(joined, b));
  // Equal by node: a lone error is handed back without a new one around it.
  EXPECT_EQ(errors::Join({a}), a);
}

// Overrides Message alone, so appending, the detailed form and HasDetail all run through the base
// class defaults.
struct CodeError final : errors::ErrorNode {
  int code = 7;
  std::string Message() const override { return "code 7"; }
};

TEST(ErrorsTest, AsFindsKindThroughWrapsAndJoins) {
  errors::Error coded(std::make_shared<CodeError>());
  errors::Error chain = errors::Join({errors::New("x"), errors::Wrap(coded, "ctx")});
  // The search passes the joined node, misses on "x", then goes through the wrap to its cause, so
  // it covers both Causes and Cause.
  const CodeError* found = errors::As<CodeError>(chain);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->code, 7);
  EXPECT_EQ(errors::As<CodeError>(errors::New("plain")), nullptr);
}

// A kind of error with a detailed form of its own.
struct AnnotatedError final : errors::ErrorNode {
  std::string Message() const override { return "annotated"; }
  // Says more without any call stack, so the default HasDetail has to find the difference by
  // comparing the two forms.
  void AppendDetailed(std::string& out) const override { out += "annotated (more)"; }
};

// Appending the text must give Message() exactly, into a buffer that already holds text,
// and whether the detailed form says more must be answered as comparing the two would.
TEST(ErrorsTest, AppendedTextAndDetailClaimMatchTheFullForms) {
  errors::Error coded(std::make_shared<CodeError>());
  // Includes the cases where a shortcut could disagree with the text: a wrap that hides its
  // cause's frames, a stack captured with a limit of zero frames, and joins with an empty message
  // first or in the middle.
  const errors::Error cases[] = {
      errors::New("plain"),
      errors::Wrap(errors::New("disk full"), "write"),
      errors::Wrap(MakeStackError(), "ctx"),
      MakeStackError(),
      errors::WithStack(errors::New("inner")),
      errors::Join({errors::New("a"), errors::New(""), errors::New("b")}),
      errors::Join({errors::New(""), errors::New("b")}),
      coded,
      errors::Wrap(coded, "ctx"),
      errors::NewWithStack("no frames", 0, 0),
      errors::Error(std::make_shared<AnnotatedError>()),
  };
  for (const errors::Error& err : cases) {
    std::string out = "prefix|";
    err.AppendMessage(out);
    // The prefix catches a join that tests for an empty buffer instead of remembering where it
    // started.
    EXPECT_EQ(out, "prefix|" + err.Message());
    EXPECT_EQ(err.HasDetail(), err.Detailed() != err.Message()) << err.Message();
  }
  EXPECT_TRUE(MakeStackError().HasDetail());
  EXPECT_FALSE(errors::Error().HasDetail());
  std::string untouched = "x";
  errors::Error().AppendMessage(untouched);
  EXPECT_EQ(untouched, "x");
}

// Recurses so that `depth` + 1 frames of this function are on the stack when the error is made.
[[gnu::noinline]] errors::Error MakeAtDepth(int depth, size_t max_frames) {
  errors::Error err =
      depth == 0 ? errors::NewWithStack("deep", 0, max_frames) : MakeAtDepth(depth - 1, max_frames);
  // Leaves something to do after the recursive call, so it cannot become a tail call that reuses
  // the frame and spoils the count.
  asm volatile("");
  return err;
}

TEST(ErrorsTest, CallStackKeepsEveryFrameUnlessBounded) {
  // Beyond the frames a stack holds in itself, on the main thread and on another.
  for (int depth : {40, 300}) {
    std::string detailed = MakeAtDepth(depth, SIZE_MAX).Detailed();
    // Depth 40 must show 41 times: the calls for 40 down to 0.
    EXPECT_EQ(stacks_testing::Occurrences(detailed, "MakeAtDepth"), static_cast<size_t>(depth) + 1);
    EXPECT_THAT(detailed, HasSubstr("\nmain\n"));
    // Only the count is checked here, since a new thread's call chain does not begin in main.
    std::thread([depth] {
      std::string there = MakeAtDepth(depth, SIZE_MAX).Detailed();
      EXPECT_EQ(stacks_testing::Occurrences(there, "MakeAtDepth"), static_cast<size_t>(depth) + 1);
    }).join();
  }
  // 101 frames of the function are available and the limit keeps the innermost 32, so the outer
  // end of the chain, main included, is cut off.
  std::string bounded = MakeAtDepth(100, 32).Detailed();
  EXPECT_EQ(stacks_testing::Occurrences(bounded, "MakeAtDepth"), 32u);
  EXPECT_EQ(bounded.find("\nmain\n"), std::string::npos);
}

TEST(SystemDescriptionTest, LowersOnlyTheFirstLetterOfAWord) {
  EXPECT_EQ(errors::SystemDescription(EACCES), "permission denied");
  EXPECT_EQ(errors::SystemDescription(ENOSPC), "no space left on device");
  EXPECT_EQ(errors::SystemDescription(EIO), "input/output error");
  // A leading acronym keeps its capitals.
  EXPECT_EQ(errors::SystemDescription(EDOTDOT), "RFS specific error");
}

TEST(OutOfMemoryDeathTest, AbortsWithAMessage) {
  // A death test runs its statement in a child process and matches the pattern against that
  // child's standard error, so the abort does not end the test run.
  EXPECT_DEATH(errors::OutOfMemory(), "out of memory");
  // The cast gives the template a pointer type to deduce from; the bare false on the next line
  // selects the bool overload.
  EXPECT_DEATH(errors::CheckAlloc(static_cast<int*>(nullptr)), "out of memory");
  EXPECT_DEATH(errors::CheckAlloc(false), "out of memory");
  int value = 0;
  EXPECT_EQ(errors::CheckAlloc(&value), &value);
  errors::CheckAlloc(true);
}

}  // namespace
