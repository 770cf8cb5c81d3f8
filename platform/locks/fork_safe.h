// Locks that a process made by fork() finds usable. The child has only the forking thread, so
// a lock that another thread held at the fork would stay taken there for good. Each lock is
// declared at namespace scope with the constant that registers its handlers beside it, so that
// they are registered once, while the program starts:
//
//   constinit std::mutex g_lock;
//   [[maybe_unused]] const int g_lock_at_fork = locks::ForkWaitsFor<g_lock>();
#pragma once

#include <pthread.h>

#include <mutex>
#include <new>

namespace locks {

// Every fork waits until no other thread holds `kLock`: the forking thread takes it first and
// both processes free it afterwards, so the child finds it free and what it guards whole. For
// short sections only, since a fork waits for them.
template <std::mutex& kLock>
int ForkWaitsFor() noexcept {
  return pthread_atfork([] { kLock.lock(); }, [] { kLock.unlock(); }, [] { kLock.unlock(); });
}

// The fork does not wait, and the child makes each of `kLocks` (an array of mutexes) anew. For
// locks held for as long as the outside world decides (a write to a pipe) that guard only
// turns, never data a holder could leave half changed.
template <auto& kLocks>
int ChildRemakes() noexcept {
  return pthread_atfork(nullptr, nullptr, [] {
    for (std::mutex& lock : kLocks) new (&lock) std::mutex;
  });
}

}  // namespace locks
