#include "platform/stacks/stacks.h"

#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <search.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/stacks/testing.h"

extern "C" void stacks_test_call_in_library(void (*fn)(const void*), const void* arg);

// Outside the anonymous namespace: the debug information gives the full name of these.
namespace stacks_test {

[[gnu::noinline]] stacks::CallStack CaptureHere() {
  stacks::CallStack stack = stacks::CallStack::Capture();
  asm volatile("");
  return stack;
}

// Skips its own frame: the stack begins at its caller.
[[gnu::noinline]] stacks::CallStack CaptureForCaller() {
  stacks::CallStack stack = stacks::CallStack::Capture(1);
  asm volatile("");
  return stack;
}

[[gnu::noinline]] stacks::CallStack CallerOfCaptureForCaller() {
  stacks::CallStack stack = CaptureForCaller();
  asm volatile("");
  return stack;
}

[[gnu::noinline]] stacks::CallStack CaptureAtDepth(int depth, size_t max_frames) {
  stacks::CallStack stack = depth == 0 ? stacks::CallStack::Capture(0, max_frames)
                                       : CaptureAtDepth(depth - 1, max_frames);
  asm volatile("");
  return stack;
}

// What the last Record took: its caller's stack.
stacks::CallStack g_captured;

[[gnu::noinline]] void Record() {
  g_captured = stacks::CallStack::Capture(1);
  asm volatile("");
}

// Each capturing function stays in the stack: nothing after the call would let it be a jump.
void CaptureInto(const void*) {
  Record();
  asm volatile("");
}

int CompareAndCapture(const void* a, const void* b) {
  if (g_captured.Empty()) Record();
  return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

[[gnu::noinline]] void SortThroughTheCLibrary() {
  int values[] = {3, 1, 2};
  qsort(values, 3, sizeof(int), CompareAndCapture);
  asm volatile("");
}

// Through a C library function that no sanitizer replaces.
[[gnu::noinline]] void FindThroughTheCLibrary() {
  int values[] = {3, 1, 2};
  size_t count = 3;
  const int key = 2;
  lfind(&key, values, &count, sizeof(int), CompareAndCapture);
  asm volatile("");
}

#ifdef STACKS_TESTING_WITHOUT_FRAME_POINTER
[[gnu::noinline]] void CallWithoutFramePointer() {
  stacks_testing_call_without_frame_pointer(CaptureInto, nullptr);
  asm volatile("");
}
#endif

[[gnu::noinline]] void CallInLibrary() {
  stacks_test_call_in_library(CaptureInto, nullptr);
  asm volatile("");
}

void CaptureInHandler(int) {
  Record();
  asm volatile("");
}

[[gnu::noinline]] void InterruptedBySignal() {
  pthread_kill(pthread_self(), SIGUSR1);
  asm volatile("");
}

}  // namespace stacks_test

namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The function names of a rendered stack, one per entry.
std::vector<std::string> Functions(const std::string& rendered) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at < rendered.size()) {
    size_t end = rendered.find('\n', at);
    names.push_back(rendered.substr(at, end - at));
    if (end == std::string::npos) break;
    size_t next = rendered.find('\n', end + 1);  // past the "\tfile:line" line
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return names;
}

// Whether the separate debug file of the object holding `address` is installed where a
// distribution's debug packages put it, under the object's build ID.
bool HasSeparateDebugFile(const void* address) {
  struct Search {
    uintptr_t address;
    std::string path;
  } search{reinterpret_cast<uintptr_t>(address), {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* arg) {
        auto& search = *static_cast<Search*>(arg);
        std::span<const ElfW(Phdr)> headers(info->dlpi_phdr, info->dlpi_phnum);
        if (std::ranges::none_of(headers, [&](const ElfW(Phdr) & h) {
              return h.p_type == PT_LOAD &&
                     search.address - info->dlpi_addr - h.p_vaddr < h.p_memsz;
            })) {
          return 0;
        }
        for (const ElfW(Phdr) & h : headers) {
          if (h.p_type != PT_NOTE) continue;
          auto* at = reinterpret_cast<const uint8_t*>(info->dlpi_addr + h.p_vaddr);
          const uint8_t* end = at + h.p_memsz;
          while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const uint8_t* desc = at + sizeof(ElfW(Nhdr)) + ((note->n_namesz + 3) & ~3u);
            if (note->n_type == NT_GNU_BUILD_ID && note->n_descsz > 1) {
              char hex[3];
              search.path = "/usr/lib/debug/.build-id/";
              for (uint32_t i = 0; i < note->n_descsz; ++i) {
                std::snprintf(hex, sizeof hex, "%02x", desc[i]);
                search.path += hex;
                if (i == 0) search.path += '/';
              }
              search.path += ".debug";
            }
            at = desc + ((note->n_descsz + 3) & ~3u);
          }
        }
        return 1;
      },
      &search);
  return !search.path.empty() && access(search.path.c_str(), R_OK) == 0;
}

// The position of the first entry naming `function`, or -1.
int PositionOf(const std::vector<std::string>& names, const std::string& function) {
  auto found = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
    return name.find(function) != std::string::npos;
  });
  return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

TEST(CallStackTest, BeginsAtTheCallerAndEndsAtTheThreadsEntry) {
  stacks::CallStack whole = stacks_test::CaptureHere();
  std::string here = whole.Render();
  // Paths as the compiler wrote them: clang's begin with "./".
  EXPECT_THAT(here, ContainsRegex("^stacks_test::CaptureHere\\(\\)\n\t(\\./)?"
                                  "platform/stacks/stacks_test.cpp:[1-9]"))
      << here;
  EXPECT_THAT(here, HasSubstr("\nmain\n\t"));
  // A rendered stack is the detailed form without its leading line feed.
  std::string detailed = "x";
  whole.AppendDetailed(detailed);
  EXPECT_EQ(detailed, "x\n" + here);

  std::string skipped = stacks_test::CallerOfCaptureForCaller().Render();
  EXPECT_THAT(skipped, StartsWith("stacks_test::CallerOfCaptureForCaller()\n\t")) << skipped;

  // The outermost frame goes, and only when the stack reaches it.
  stacks::CallStack dropped = whole;
  dropped.DropOutermost();
  EXPECT_EQ(dropped.Frames().size() + 1, whole.Frames().size());
  stacks::CallStack cut = stacks_test::CaptureAtDepth(10, 3);
  ASSERT_EQ(cut.Frames().size(), 3u);
  cut.DropOutermost();
  EXPECT_EQ(cut.Frames().size(), 3u);
  EXPECT_TRUE(stacks::CallStack().Render().empty());
}

TEST(CallStackTest, KeepsEveryFrameUnlessBounded) {
  for (int depth : {3, 40, 300}) {
    stacks::CallStack stack = stacks_test::CaptureAtDepth(depth, stacks::CallStack::kAllFrames);
    EXPECT_EQ(stacks_testing::Occurrences(stack.Render(), "CaptureAtDepth"),
              static_cast<size_t>(depth) + 1);
    // Copies and moves keep every frame, held in the value or beyond it.
    stacks::CallStack copy = stack;
    EXPECT_TRUE(std::ranges::equal(copy.Frames(), stack.Frames()));
    stacks::CallStack moved = std::move(copy);
    EXPECT_TRUE(std::ranges::equal(moved.Frames(), stack.Frames()));
    copy = moved;
    EXPECT_TRUE(std::ranges::equal(copy.Frames(), stack.Frames()));
  }
  EXPECT_EQ(
      stacks_testing::Occurrences(stacks_test::CaptureAtDepth(100, 32).Render(), "CaptureAtDepth"),
      32u);
  // Captures from one place agree, on a fresh thread too. The first frame is the call site,
  // which differs when the loop is unrolled.
  std::thread([] {
    std::vector<std::vector<void*>> seen;
    for (int i = 0; i < 3; ++i) {
      stacks::CallStack stack = stacks::CallStack::Capture();
      seen.emplace_back(stack.Frames().begin() + 1, stack.Frames().end());
    }
    EXPECT_GT(seen[0].size(), 1u);
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_EQ(seen[2], seen[0]);
  }).join();
}

// Every frame between the one that captured and the test, whatever code they run: the C
// library's sort calling back, code that leaves no frame pointer, a shared object of its
// own, a signal handler.
TEST(CallStackTest, FramesAreRightThroughAnyCode) {
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* inner;  // the function that captured
    const char* outer;  // the function that started the path
    int between;        // frames at least between the two
  };
  std::vector<Case> cases = {
      {"qsort", stacks_test::SortThroughTheCLibrary, "CompareAndCapture", "SortThroughTheCLibrary",
       1},
      {"shared object", stacks_test::CallInLibrary, "CaptureInto", "CallInLibrary", 1},
      {"signal", stacks_test::InterruptedBySignal, "CaptureInHandler", "InterruptedBySignal", 2},
  };
#ifdef STACKS_TESTING_WITHOUT_FRAME_POINTER
  cases.push_back({"no frame pointer", stacks_test::CallWithoutFramePointer, "CaptureInto",
                   "CallWithoutFramePointer", 1});
#endif
  struct sigaction action {
  }, previous{};
  action.sa_handler = stacks_test::CaptureInHandler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  for (const Case& c : cases) {
    stacks_test::g_captured = stacks::CallStack();
    c.run();
    std::string rendered = stacks_test::g_captured.Render();
    std::vector<std::string> names = Functions(rendered);
    EXPECT_EQ(PositionOf(names, c.inner), 0) << c.name << "\n" << rendered;
    EXPECT_GT(PositionOf(names, c.outer), c.between) << c.name << "\n" << rendered;
    EXPECT_GT(PositionOf(names, "FramesAreRightThroughAnyCode"), PositionOf(names, c.outer))
        << c.name << "\n"
        << rendered;
    EXPECT_EQ(names.back(), "_start") << c.name << "\n" << rendered;
  }
  sigaction(SIGUSR1, &previous, nullptr);
}

TEST(CallStackTest, AFrameInASharedObjectIsNamedFromItsOwnFile) {
  stacks_test::CallInLibrary();
  std::string rendered = stacks_test::g_captured.Render();
  EXPECT_THAT(rendered, ContainsRegex("\nstacks_test_call_in_library\n\t(\\./)?"
                                      "platform/stacks/stacks_test_library.cpp:[1-9]"))
      << rendered;
  // The C library's frames are named from its dynamic symbols, and with files and lines where
  // its separate debug file is installed.
  stacks_test::g_captured = stacks::CallStack();
  stacks_test::FindThroughTheCLibrary();
  rendered = stacks_test::g_captured.Render();
  EXPECT_THAT(rendered, ContainsRegex(HasSeparateDebugFile(reinterpret_cast<void*>(&lfind))
                                          ? "\nlfind\n\t[^\n]*lsearch\\.c:[1-9][0-9]*\n"
                                          : "\nlfind\n\tunknown:0\n"))
      << rendered;
  EXPECT_THAT(rendered, HasSubstr("\nstacks_test::FindThroughTheCLibrary()\n")) << rendered;
}

// A child forked while other threads render stacks finds the symbolizer free, renders a
// stack of its own and ends.
TEST(CallStackTest, ChildForkedWhileThreadsRenderCanRender) {
#if defined(__SANITIZE_ADDRESS__)
  // GCC 12's AddressSanitizer keeps its allocator's lock over fork: a child forked while
  // another thread allocates waits on it forever, whatever this library does.
  GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
#endif
  std::atomic<bool> stop{false};
  std::vector<std::thread> renderers;
  for (int i = 0; i < 8; ++i) {
    renderers.emplace_back([&stop] {
      while (!stop.load()) stacks_test::CaptureAtDepth(5, stacks::CallStack::kAllFrames).Render();
    });
  }
  int hung = 0, failed = 0;
  for (int i = 0; i < 200 && hung == 0; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string rendered = stacks_test::CaptureHere().Render();
      _exit(rendered.starts_with("stacks_test::CaptureHere()") ? 0 : 1);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ++hung;
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  stop = true;
  for (std::thread& t : renderers) t.join();
  EXPECT_EQ(hung, 0);
  EXPECT_EQ(failed, 0);
}

}  // namespace
