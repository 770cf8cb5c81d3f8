#include "platform/files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
// An owner other than root, so that under root a kept owner can be told from that of a newly
// created file.
constexpr uid_t kNobody = 65534;

// Follows symlinks. A file that cannot be opened reads as an empty string, so a missing file fails
// a comparison with expected text instead of throwing.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Describes a symlink itself, not its target. The result of lstat is not checked; the struct
// starts zeroed for that case.
struct stat Lstat(const fs::path& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

class ReplaceFileSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/files_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The expected modes rest on this value: 0666 less 022 is 0644. The umask belongs to the whole
    // process, hence the saved copy.
    old_umask_ = umask(022);
  }
  void TearDown() override {
    umask(old_umask_);
    // Only the full-disk test mounts anything here; elsewhere the call fails and its result is
    // ignored. It must come before remove_all, since a directory with a mount on it cannot be
    // removed.
    umount2(dir_.c_str(), MNT_DETACH);
    fs::remove_all(dir_);
  }
  // Every entry of the directory with its content ("<dir>", "<fifo>", "-> target" for
  // others), so that a stray temporary shows as well as a changed file.
  std::map<std::string, std::string> Entries() const {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      std::string& value = entries[entry.path().filename()];
      // Links have to be tested first: is_directory and is_regular_file follow them and would
      // report the target's type.
      if (entry.is_symlink()) {
        value = "-> " + fs::read_symlink(entry.path()).string();
      } else if (entry.is_directory()) {
        value = "<dir>";
      } else if (entry.is_regular_file()) {
        value = Read(entry.path());
      } else {
        // Recorded without being opened, because reading a FIFO that has no writer would block the
        // test.
        value = "<special>";
      }
    }
    return entries;
  }
  // The order of the set matters to the tests: a.crt comes first and gives the lock file its name,
  // .a.crt.lock. The returned error converts to false on success.
  errors::Error Replace(std::string_view a, std::string_view b, std::string_view c = "C") {
    const files::FileContent set[] = {{"a.crt", a, 0666}, {"b.key", b, 0600}, {"c.crt", c, 0666}};
    return files::ReplaceFileSet(dir_.string(), set);
  }

  fs::path dir_;
  mode_t old_umask_ = 0;
};

TEST_F(ReplaceFileSetTest, NewFilesGetTheirModeLessTheUmaskAndNoTemporaryStays) {
  // The renames run with every signal blocked; the caller's own mask comes back.
  sigset_t mask, after;
  sigemptyset(&mask);
  sigaddset(&mask, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &mask, nullptr), 0);
  ASSERT_FALSE(Replace("A", "B"));
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  // The two signals catch opposite mistakes: a run that ended with an empty mask would lose
  // SIGUSR1, and one that left everything blocked would still hold SIGINT.
  EXPECT_TRUE(sigismember(&after, SIGUSR1));
  EXPECT_FALSE(sigismember(&after, SIGINT));
  sigemptyset(&mask);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &mask, nullptr), 0);
  EXPECT_EQ(Entries(),
            (std::map<std::string, std::string>{{"a.crt", "A"}, {"b.key", "B"}, {"c.crt", "C"}}));
  EXPECT_EQ(Lstat(dir_ / "a.crt").st_mode & 07777, 0644u);
  EXPECT_EQ(Lstat(dir_ / "b.key").st_mode & 07777, 0600u);

  // A new file would now get 0666 less 077, which is 0600, so seeing 0644 again shows that the
  // mode came from the existing file.
  umask(077);
  ASSERT_FALSE(Replace("A2", "B2"));  // existing files keep 0644 whatever the umask
  EXPECT_EQ(Lstat(dir_ / "a.crt").st_mode & 07777, 0644u);
  EXPECT_EQ(Read(dir_ / "a.crt"), "A2");
}

TEST_F(ReplaceFileSetTest, AnExistingFileKeepsItsModeAndOwner) {
  Write(dir_ / "b.key", "old");
  // Differs from the 0600 that Replace() asks for, so the check below can tell a kept mode from a
  // requested one.
  chmod((dir_ / "b.key").c_str(), 0640);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((dir_ / "b.key").c_str(), kNobody, kNobody), 0);
  }
  ASSERT_FALSE(Replace("A", "new"));
  struct stat st = Lstat(dir_ / "b.key");
  EXPECT_EQ(Read(dir_ / "b.key"), "new");
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
  }
}

// What stands at a name and is not a regular file is replaced, never followed or opened.
TEST_F(ReplaceFileSetTest, SymlinksFifosAndSocketsAreReplacedNotFollowed) {
  char pattern[] = "/tmp/files_test_outside_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path outside = fs::path(pattern) / "target";
  Write(outside, "outside");
  chmod(outside.c_str(), 0644);
  fs::create_symlink(outside, dir_ / "a.crt");
  // A dangling link: writing through it would create "missing", which the comparison of all
  // entries would reveal.
  fs::create_symlink(dir_ / "missing", dir_ / "b.key");
  ASSERT_EQ(mkfifo((dir_ / "c.crt").c_str(), 0644), 0);

  ASSERT_FALSE(Replace("A", "B"));  // a FIFO opened for writing would block here
  EXPECT_EQ(Entries(),
            (std::map<std::string, std::string>{{"a.crt", "A"}, {"b.key", "B"}, {"c.crt", "C"}}));
  EXPECT_EQ(Read(outside), "outside");
  EXPECT_EQ(Lstat(outside).st_mode & 07777, 0644u);
  EXPECT_EQ(Lstat(dir_ / "b.key").st_mode & 07777, 0600u);  // a new file's mode, not the link's
  fs::remove_all(pattern);

  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (dir_ / "c.crt").string();
  // bind creates the socket's file itself and fails if the name is taken, so the regular file from
  // the first run has to go.
  fs::remove(path);
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_FALSE(Replace("A", "B", "C2"));
  close(sock);
  EXPECT_EQ(Read(dir_ / "c.crt"), "C2");
}

TEST_F(ReplaceFileSetTest, AnyFailureBeforeTheRenamesLeavesEveryFileAsItWas) {
  ASSERT_FALSE(Replace("old A", "old B", "old C"));
  const auto before = Entries();

  // c.crt is the last of the set, so unchanged a.crt and b.key show that no earlier file was
  // renamed before the failure was found.
  fs::remove(dir_ / "c.crt");
  fs::create_directory(dir_ / "c.crt");
  EXPECT_EQ(Replace("A", "B").Message(), "open c.crt: is a directory");
  auto expected = before;
  expected["c.crt"] = "<dir>";
  EXPECT_EQ(Entries(), expected);

  // Something other than a regular file at the lock's name was not made by a run: it is
  // neither followed nor removed, and nothing is written.
  fs::remove(dir_ / "c.crt");
  expected.erase("c.crt");
  fs::create_symlink(dir_ / "elsewhere", dir_ / ".a.crt.lock");
  expected[".a.crt.lock"] = "-> " + (dir_ / "elsewhere").string();
  EXPECT_EQ(Replace("A", "B").Message(), "lock .a.crt.lock: file exists");
  EXPECT_EQ(Entries(), expected);
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));

  // The symlink at the lock's name is still in place, yet the error is about the name: names are
  // checked before the lock is taken.
  for (std::string_view name : {"", ".a", "d/a"}) {
    const files::FileContent set[] = {{"a.crt", "A", 0666}, {name, "X", 0666}};
    EXPECT_EQ(files::ReplaceFileSet(dir_.string(), set).Message(),
              "open " + std::string(name) + ": invalid argument");
  }
  EXPECT_EQ(Entries(), expected);

  // With no directory to open, the error names the first file of the set, not the directory.
  errors::Error missing = files::ReplaceFileSet(
      (dir_ / "missing").string(), std::vector<files::FileContent>{{"a.crt", "A", 0666}});
  EXPECT_EQ(missing.Message(), "open a.crt: no such file or directory");
}

// In a sticky directory such as /tmp only an entry's owner (or the directory's) may replace
// it. Another user's entry that this process may write in place would still refuse the rename,
// after the names before it had been replaced: the set is refused before anything is written.
TEST_F(ReplaceFileSetTest, AnotherUsersEntryInAStickyDirectoryIsRefusedUpFront) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "making another user's entry needs root";
  }
  ASSERT_FALSE(Replace("old A", "old B", "old C"));
  ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
  for (const char* name : {"a.crt", "b.key", "c.crt"}) {
    ASSERT_EQ(chmod((dir_ / name).c_str(), 0666), 0);
  }
  ASSERT_EQ(chown((dir_ / "a.crt").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chown((dir_ / "b.key").c_str(), kNobody, kNobody), 0);
  const auto before = Entries();
  // The run is nobody's, in root's sticky directory: a.crt and b.key are its own, c.crt is
  // root's and writable.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    const std::string message = Replace("A", "B").Message();
    _exit(message == "open c.crt: permission denied" ? 0 : message.empty() ? 1 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: replaced, 2: another error, 3: no change of user";
  EXPECT_EQ(Entries(), before);
}

TEST_F(ReplaceFileSetTest, AFullDiskNamesTheFileAndLeavesTheOldSet) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "mounting a small tmpfs needs root";
  }
  // Three pages: the old set, then one temporary more.
  if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=16k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  ASSERT_FALSE(Replace("old A", "old B", "old C"));
  const auto before = Entries();
  // With 4 KiB pages, 16k holds four: three for the old files and one for the temporary of a.crt.
  // The temporary of b.key finds no page left, so the error names that file.
  EXPECT_EQ(Replace("A", "B").Message(), "write b.key: no space left on device");
  EXPECT_EQ(Entries(), before);
}

// What a killed run leaves: a temporary of each name and the lock file, both at fixed names
// that the next run removes without listing the directory.
TEST_F(ReplaceFileSetTest, WhatAKilledRunLeftIsRemovedAndNothingElse) {
  // Three of these belong to a run over this set. The other five are near misses that must stay: a
  // changed suffix, a name outside the set, no leading dot, a lock for a name that is not first,
  // and a random ending.
  for (const char* name : {".a.crt.new", ".c.crt.new", ".a.crt.lock", ".a.crt.new~", ".x.crt.new",
                           "a.crt.new", ".b.key.lock", ".a.crt.Ab3dEf7H"}) {
    Write(dir_ / name, "left");
  }
  ASSERT_FALSE(Replace("A", "B"));
  auto entries = Entries();
  for (const char* gone : {".a.crt.new", ".c.crt.new", ".a.crt.lock"}) {
    EXPECT_FALSE(entries.contains(gone)) << gone;
  }
  EXPECT_EQ(entries.size(), 3u + 5u);
  EXPECT_EQ(Read(dir_ / "a.crt"), "A");
}

// Runs take turns on the lock file, and on the directory for the readers that take its lock.
TEST_F(ReplaceFileSetTest, RunsInOneDirectoryWaitForEitherLock) {
  for (bool on_directory : {true, false}) {
    SCOPED_TRACE(on_directory ? "the directory" : "the lock file");
    // Starts each round empty; otherwise a.crt from the first round would break the check that
    // nothing is written while the lock is held.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    int held = on_directory ? open(dir_.c_str(), O_RDONLY | O_DIRECTORY)
                            : open((dir_ / ".a.crt.lock").c_str(), O_RDONLY | O_CREAT, 0600);
    // flock locks belong to the open file, not the process, so a second open in the writer thread
    // conflicts with this one just as another process would.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::atomic<bool> done = false;
    std::thread writer([&] {
      EXPECT_FALSE(Replace("A", "B"));
      done = true;
    });
    // Gives the writer time to reach the lock. A slow writer cannot make the checks below fail; it
    // only makes them prove less.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done);
    EXPECT_FALSE(fs::exists(dir_ / "a.crt"));
    // The only descriptor for this open file, so closing it releases the lock and lets the writer
    // go on.
    close(held);
    writer.join();
    EXPECT_EQ(Read(dir_ / "a.crt"), "A");
    EXPECT_FALSE(fs::exists(dir_ / ".a.crt.lock"));
  }
}

// The file-creation mask belongs to the whole process: a set write must never clear it, not
// even for a moment, or a file another thread creates meanwhile escapes it.
TEST_F(ReplaceFileSetTest, OtherThreadsNeverSeeTheMaskCleared) {
  std::atomic<bool> stop = false;
  std::atomic<int> escaped = 0;
  std::vector<std::thread> creators;
  for (int t = 0; t < 4; ++t) {
    creators.emplace_back([&, t] {
      const std::string path = (dir_ / ("other" + std::to_string(t))).string();
      while (!stop) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) continue;
        struct stat st {};
        if (fstat(fd, &st) == 0 && (st.st_mode & 022) != 0) ++escaped;
        close(fd);
        unlink(path.c_str());
      }
    });
  }
  for (int i = 0; i < 2000 && escaped == 0; ++i) ASSERT_FALSE(Replace("A", "B"));
  stop = true;
  for (auto& t : creators) t.join();
  EXPECT_EQ(escaped, 0);
  EXPECT_EQ(Lstat(dir_ / "a.crt").st_mode & 07777, 0644u);
}

TEST(WriteAllTest, ReportsTheSystemError) {
  // Every write to this Linux device fails with ENOSPC, which gives a full disk without root or a
  // mount.
  int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  files::WriteOutcome outcome = files::WriteAll(fd, "data");
  close(fd);
  EXPECT_EQ(outcome.error, ENOSPC);
  EXPECT_EQ(outcome.written, 0u);
}

}  // namespace
