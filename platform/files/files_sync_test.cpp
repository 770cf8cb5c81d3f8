// The order of the flushes and renames of a set write, and the texts of failures that only
// the system can cause (a failing flush or rename). This binary defines fdatasync, fsync and
// renameat itself: the file-set writer, linked in statically, calls these instead of the C
// library's, and they record each call and can fail one on purpose.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/files.h"

namespace {

enum class Op { kFdatasync, kFsync, kRename };

// One call as it was made. The renames run in a child that shares this process's memory, so
// the record is a fixed array that takes no lock and no allocation.
struct Call {
  Op op;
  ino_t inode;  // the file flushed; for a rename, the file renamed
  char to[32];  // for a rename: the new name
};

constexpr size_t kMaxCalls = 256;
Call g_calls[kMaxCalls];
std::atomic<size_t> g_count{0};

// The call to fail with `g_fail_errno`: the n-th of its kind (counting from 1), 0 for none.
Op g_fail_op = Op::kRename;
int g_fail_nth = 0;
int g_fail_errno = EIO;
std::atomic<int> g_seen[3];

ino_t InodeOf(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Records a call; true when it is the one to fail.
bool Record(Op op, ino_t inode, const char* to) {
  const size_t i = g_count.fetch_add(1);
  if (i < kMaxCalls) {
    g_calls[i].op = op;
    g_calls[i].inode = inode;
    g_calls[i].to[0] = '\0';
    if (to != nullptr) {
      std::strncpy(g_calls[i].to, to, sizeof g_calls[i].to - 1);
      g_calls[i].to[sizeof g_calls[i].to - 1] = '\0';
    }
  }
  const int seen = g_seen[static_cast<int>(op)].fetch_add(1) + 1;
  return op == g_fail_op && seen == g_fail_nth;
}

}  // namespace

extern "C" int fdatasync(int fd) {
  if (Record(Op::kFdatasync, InodeOf(fd), nullptr)) {
    errno = g_fail_errno;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

extern "C" int fsync(int fd) {
  if (Record(Op::kFsync, InodeOf(fd), nullptr)) {
    errno = g_fail_errno;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int renameat(int old_dir, const char* old_name, int new_dir, const char* new_name) {
  struct stat st {};
  const ino_t inode = fstatat(old_dir, old_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_ino : 0;
  if (Record(Op::kRename, inode, new_name)) {
    errno = g_fail_errno;
    return -1;
  }
  return static_cast<int>(syscall(SYS_renameat, old_dir, old_name, new_dir, new_name));
}

// The replacements below pair malloc with free; GCC, which takes new and delete for its
// built-in pair, would see a mismatch where they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Allocations count down from `g_allocations_left` when it is set, and the one that reaches
// zero ends the process as an allocation failure does (errors::OutOfMemory aborts).
std::atomic<long> g_allocations_left{0};

void* operator new(size_t size) {
  if (g_allocations_left > 0 && --g_allocations_left == 0) _exit(134);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

ino_t Inode(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class ReplaceFileSetSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/files_sync_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    Reset();
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void Reset() {
    g_count = 0;
    for (auto& seen : g_seen) seen = 0;
    g_fail_nth = 0;
  }
  // The calls of the last run that concern this test's directory and files.
  std::vector<Call> Calls() const {
    return {g_calls, g_calls + std::min<size_t>(g_count, kMaxCalls)};
  }
  errors::Error Replace(std::string_view a, std::string_view b, std::string_view c) {
    const files::FileContent set[] = {{"a.crt", a, 0666}, {"b.key", b, 0600}, {"c.crt", c, 0666}};
    return files::ReplaceFileSet(dir_.string(), set);
  }

  fs::path dir_;
};

// A crash or power loss at any point finds either the old file or a whole new one at each
// name: each temporary reaches the disk before it is renamed over its name, and the renames
// reach it with the directory's flush after the last of them.
TEST_F(ReplaceFileSetSyncTest, EachTemporaryIsFlushedBeforeItsRenameAndTheDirectoryAfterAll) {
  ASSERT_FALSE(Replace("old A", "old B", "old C"));
  Reset();
  ASSERT_FALSE(Replace("A", "B", "C"));
  const std::vector<Call> calls = Calls();
  const ino_t dir_inode = Inode(dir_);

  size_t last_rename = 0;
  for (const char* name : {"a.crt", "b.key", "c.crt"}) {
    SCOPED_TRACE(name);
    const ino_t file = Inode(dir_ / name);
    size_t flushed = calls.size(), renamed = calls.size();
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].inode != file) continue;
      if (calls[i].op == Op::kFdatasync && flushed == calls.size()) flushed = i;
      if (calls[i].op == Op::kRename && std::string(calls[i].to) == name) renamed = i;
    }
    ASSERT_LT(renamed, calls.size()) << "no rename of the new file over its name";
    EXPECT_LT(flushed, renamed) << "the new file was not flushed before its rename";
    last_rename = std::max(last_rename, renamed);
  }
  bool dir_flushed = false;
  for (size_t i = last_rename + 1; i < calls.size(); ++i) {
    dir_flushed = dir_flushed || (calls[i].op == Op::kFsync && calls[i].inode == dir_inode);
  }
  EXPECT_TRUE(dir_flushed) << "the directory was not flushed after the renames";
  EXPECT_EQ(Read(dir_ / "b.key"), "B");
}

// What the system refuses names the file of the set and the step; a failed flush leaves the
// old set, a failed rename leaves the names renamed before it new and the rest old.
TEST_F(ReplaceFileSetSyncTest, FailuresOfFlushesAndRenamesNameTheirStep) {
  struct Case {
    const char* what;
    Op op;
    int nth;
    int error;
    std::string message;             // the directory's path follows "sync "
    std::vector<std::string> after;  // a.crt, b.key, c.crt
  } cases[] = {
      {"the second file's flush",
       Op::kFdatasync,
       2,
       EIO,
       "write b.key: input/output error",
       {"old A", "old B", "old C"}},
      {"the first rename",
       Op::kRename,
       1,
       EXDEV,
       "rename a.crt: invalid cross-device link",
       {"old A", "old B", "old C"}},
      {"the second rename",
       Op::kRename,
       2,
       EIO,
       "rename b.key: input/output error",
       {"A", "old B", "old C"}},
      {"the directory's flush",
       Op::kFsync,
       1,
       EIO,
       "sync <dir>: input/output error",
       {"A", "B", "C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    ASSERT_FALSE(Replace("old A", "old B", "old C"));
    Reset();
    g_fail_op = c.op;
    g_fail_nth = c.nth;
    g_fail_errno = c.error;
    std::string message = c.message;
    if (message.starts_with("sync <dir>")) message.replace(5, 5, dir_.string());
    EXPECT_EQ(Replace("A", "B", "C").Message(), message);
    g_fail_nth = 0;
    EXPECT_EQ(Read(dir_ / "a.crt"), c.after[0]);
    EXPECT_EQ(Read(dir_ / "b.key"), c.after[1]);
    EXPECT_EQ(Read(dir_ / "c.crt"), c.after[2]);
    EXPECT_FALSE(fs::exists(dir_ / ".a.crt.lock"));
  }
}

// An allocation that fails at any point of a run ends it before it has made anything in the
// directory, the lock file included: a run allocates all it needs before it takes the lock.
TEST_F(ReplaceFileSetSyncTest, AnAllocationFailureAnywhereLeavesTheDirectoryAsItWas) {
  ASSERT_FALSE(Replace("old A", "old B", "old C"));
  const std::vector<std::string> before = {"a.crt", "b.key", "c.crt"};
  bool completed = false;
  for (long n = 1; !completed; ++n) {
    SCOPED_TRACE(n);
    ASSERT_LT(n, 1000) << "a run that never completes";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_allocations_left = n;
      const bool failed = static_cast<bool>(Replace("A", "B", "C"));
      g_allocations_left = 0;
      _exit(failed ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 1) << "the run failed";
    completed = WEXITSTATUS(status) == 0;
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir_))
      entries.push_back(entry.path().filename());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, before);
    EXPECT_EQ(Read(dir_ / "b.key"), completed ? "B" : "old B");
  }
}

}  // namespace
