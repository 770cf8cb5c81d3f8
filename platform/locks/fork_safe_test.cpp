#include "platform/locks/fork_safe.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

constinit std::mutex g_waited;
[[maybe_unused]] const int g_waited_at_fork = locks::ForkWaitsFor<g_waited>();
int g_guarded = 0;  // under g_waited

std::mutex g_turns[2];
[[maybe_unused]] const int g_turns_at_fork = locks::ChildRemakes<g_turns>();

// The exit status of a child that ran `child`.
template <typename Child>
int StatusOfChild(Child child) {
  const pid_t pid = fork();
  if (pid == 0) _exit(child());
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ForkSafeLockTest, AForkWaitsForTheHolderAndTheChildFindsTheLockFreeAndTheDataWhole) {
  std::atomic<bool> held{false}, forked{false};
  std::thread holder([&] {
    {
      std::lock_guard<std::mutex> hold(g_waited);
      held = true;
      g_guarded = 1;  // half changed
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      g_guarded = 2;
    }
    // Still running at the fork: a thread that had ended unjoined would read as leaked in the
    // child under ThreadSanitizer.
    while (!forked) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  const int status = StatusOfChild([] {
    if (!g_waited.try_lock()) return 1;
    return g_guarded == 2 ? 0 : 2;
  });
  forked = true;
  holder.join();
  EXPECT_EQ(status, 0) << "1: the child found the lock held; 2: the data half changed";
  // The parent has it back free too.
  EXPECT_TRUE(g_waited.try_lock());
  g_waited.unlock();
}

TEST(ForkSafeLockTest, AForkDoesNotWaitForATurnAndTheChildMakesTheTurnsAnew) {
  std::atomic<bool> held{false}, forked{false};
  bool waited = false;
  std::thread holder([&] {
    std::lock_guard<std::mutex> hold(g_turns[1]);
    held = true;
    // Holds the turn until the fork has returned, or for long enough to tell that it waited.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!forked && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    waited = !forked;
  });
  while (!held) std::this_thread::yield();
  const int status = StatusOfChild([] {
    for (std::mutex& turn : g_turns) {
      if (!turn.try_lock()) return 1;
    }
    return 0;
  });
  forked = true;
  holder.join();
  EXPECT_FALSE(waited) << "the fork waited for the turn";
  EXPECT_EQ(status, 0) << "the child found a turn taken";
}

}  // namespace
