#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace files {
namespace {

errors::Error StepError(std::string_view step, std::string_view name, int errno_value) {
  std::string text;
  text.append(step).append(" ").append(name).append(": ").append(
      errors::SystemDescription(errno_value));
  return errors::New(std::move(text));
}

// Temporaries are ".<name>.<kSuffixLength characters of kAlphabet>".
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kSuffixLength = 8;

std::string TemporaryName(std::string_view name) {
  unsigned char random[kSuffixLength];
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    // Only uniqueness matters here (the exclusive create retries on a clash).
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t mix = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15u ^
                   static_cast<uint64_t>(getpid()) << 32;
    std::memcpy(random, &mix, sizeof random);
  }
  std::string temp;
  temp.reserve(name.size() + 2 + kSuffixLength);
  temp.append(".").append(name).append(".");
  for (unsigned char byte : random) temp.push_back(kAlphabet[byte % kAlphabet.size()]);
  return temp;
}

bool IsTemporaryOf(std::string_view entry, std::string_view name) {
  if (entry.size() != name.size() + 2 + kSuffixLength || entry[0] != '.' ||
      entry.substr(1, name.size()) != name || entry[name.size() + 1] != '.') {
    return false;
  }
  return entry.substr(name.size() + 2).find_first_not_of(kAlphabet) == std::string_view::npos;
}

// Removes what killed runs left behind; the caller holds the directory lock, so no live run
// of ours is writing them.
void RemoveStrayTemporaries(int dir_fd, std::span<const FileContent> set) {
  int list_fd = dup(dir_fd);
  if (list_fd < 0) return;
  DIR* listing = fdopendir(list_fd);
  if (listing == nullptr) {
    close(list_fd);
    return;
  }
  std::vector<std::string> stray;
  while (const dirent* entry = readdir(listing)) {
    std::string_view entry_name = entry->d_name;
    if (entry_name.size() <= 2 + kSuffixLength || entry_name[0] != '.') continue;
    for (const FileContent& file : set) {
      if (IsTemporaryOf(entry_name, file.name)) stray.emplace_back(entry_name);
    }
  }
  closedir(listing);
  for (const std::string& name : stray) unlinkat(dir_fd, name.c_str(), 0);
}

// One file of the set on its way in.
struct Slot {
  std::string name;  // NUL-terminated copy for the system calls
  std::string temp;
  int fd = -1;
  mode_t mode = 0;  // final permission bits
  bool carry_owner = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Closes and removes every temporary that is still there.
class Temporaries {
 public:
  Temporaries(int dir_fd, std::vector<Slot>& slots) : dir_fd_(dir_fd), slots_(slots) {}
  ~Temporaries() {
    for (Slot& slot : slots_) {
      if (slot.fd >= 0) close(slot.fd);
      if (!slot.temp.empty()) unlinkat(dir_fd_, slot.temp.c_str(), 0);
    }
  }

 private:
  int dir_fd_;
  std::vector<Slot>& slots_;
};

// What stands at a name, and whether it can be replaced: fills the slot's final mode and
// owner, or returns the error that stops the whole set.
errors::Error CheckName(int dir_fd, const struct stat& dir_stat, mode_t umask_value,
                        const FileContent& file, Slot& slot) {
  slot.mode = file.mode & ~umask_value & 07777;
  struct stat st {};
  if (fstatat(dir_fd, slot.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return StepError("open", file.name, errno);
  }
  if (S_ISDIR(st.st_mode)) return StepError("open", file.name, EISDIR);
  // In a sticky directory only the owner of an entry, of the directory, or a privileged
  // process may replace it; the rename would fail after earlier ones had succeeded.
  const uid_t euid = geteuid();
  if ((dir_stat.st_mode & S_ISVTX) != 0 && euid != 0 && st.st_uid != euid &&
      dir_stat.st_uid != euid) {
    return StepError("open", file.name, EACCES);
  }
  if (!S_ISREG(st.st_mode)) return {};  // a symlink, FIFO, socket or device: replaced
  // A file the process could not open for writing is left alone, as writing in place would.
  int probe =
      openat(dir_fd, slot.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (probe < 0) return StepError("open", file.name, errno);
  close(probe);
  slot.mode = st.st_mode & 07777;
  // A new file is ours, in our group or the directory's; only another owner needs a change.
  const gid_t egid = getegid();
  slot.carry_owner = st.st_uid != euid || st.st_gid != egid || dir_stat.st_gid != egid;
  slot.uid = st.st_uid;
  slot.gid = st.st_gid;
  return {};
}

errors::Error WriteTemporary(int dir_fd, const FileContent& file, Slot& slot) {
  for (int attempt = 0; slot.fd < 0; ++attempt) {
    slot.temp = TemporaryName(file.name);
    slot.fd = openat(dir_fd, slot.temp.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (slot.fd >= 0) break;
    int error = errno;
    slot.temp.clear();
    if ((error != EEXIST && error != EINTR) || attempt == 100) {
      return StepError("open", file.name, error);
    }
  }
  WriteOutcome outcome = WriteAll(slot.fd, file.data);
  if (outcome.error != 0) return StepError("write", file.name, outcome.error);
  if (outcome.written != file.data.size()) return errors::New("short write");
  // Owner first: changing it may clear set-id bits that the mode then restores. A foreign
  // owner that the process may not give keeps the process's own.
  if (slot.carry_owner) (void)fchown(slot.fd, slot.uid, slot.gid);
  if (slot.mode != 0600 && fchmod(slot.fd, slot.mode) != 0) {
    return StepError("write", file.name, errno);
  }
  return {};
}

// The renames run in a child that shares this process's memory and holds copies of its
// descriptors: a kill of this process while they run does not stop them halfway, and the
// child keeps the directory lock (taken on the same open directory) until it has finished.
struct RenameJob {
  int dir_fd;
  std::vector<Slot>* slots;
  size_t done = 0;
  int error = 0;
};

int RenameAll(void* arg) {
  auto* job = static_cast<RenameJob*>(arg);
  for (Slot& slot : *job->slots) {
    if (renameat(job->dir_fd, slot.temp.c_str(), job->dir_fd, slot.name.c_str()) != 0) {
      job->error = errno;
      return 1;
    }
    ++job->done;
  }
  return 0;
}

void RunRenames(RenameJob& job) {
  // The child's stack. This thread waits in clone until the child has exited (CLONE_VFORK),
  // so nothing else uses the buffer meanwhile.
  alignas(64) char stack[32 * 1024];
  pid_t child = clone(RenameAll, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &job);
  if (child < 0) {
    RenameAll(&job);
    return;
  }
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

WriteOutcome WriteAll(int fd, std::string_view data) {
  WriteOutcome outcome;
  while (outcome.written < data.size()) {
    ssize_t n = ::write(fd, data.data() + outcome.written, data.size() - outcome.written);
    if (n < 0) {
      if (errno == EINTR) continue;
      outcome.error = errno;
      break;
    }
    if (n == 0) break;
    outcome.written += static_cast<size_t>(n);
  }
  return outcome;
}

errors::Error ReplaceFileSet(std::string_view dir, std::span<const FileContent> set) {
  if (set.empty()) return {};
  const mode_t umask_value = umask(0);
  umask(umask_value);

  std::string dir_name(dir);
  // Reading the directory needs read permission; without it the set is still written, only
  // unlocked and without the clean-up.
  bool listable = true;
  int dir_fd = open(dir_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0 && errno == EACCES) {
    listable = false;
    dir_fd = open(dir_name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (dir_fd < 0) return StepError("open", set.front().name, errno);
  struct DirCloser {
    int fd;
    ~DirCloser() { close(fd); }
  } dir_closer{dir_fd};

  if (listable) {
    while (flock(dir_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    RemoveStrayTemporaries(dir_fd, set);
  }
  struct stat dir_stat {};
  if (fstat(dir_fd, &dir_stat) != 0) return StepError("open", set.front().name, errno);

  std::vector<Slot> slots(set.size());
  for (size_t i = 0; i < set.size(); ++i) {
    slots[i].name = std::string(set[i].name);
    if (errors::Error error = CheckName(dir_fd, dir_stat, umask_value, set[i], slots[i])) {
      return error;
    }
  }

  Temporaries temporaries(dir_fd, slots);
  for (size_t i = 0; i < set.size(); ++i) {
    if (errors::Error error = WriteTemporary(dir_fd, set[i], slots[i])) return error;
  }
  // One flush pass after all writes. Starting the write-back of every file before waiting
  // for the first lets the device take them together, and the later flushes then find
  // their blocks allocated and mostly written.
  for (const Slot& slot : slots) (void)sync_file_range(slot.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  for (size_t i = 0; i < set.size(); ++i) {
    if (fdatasync(slots[i].fd) != 0) return StepError("write", set[i].name, errno);
  }
  for (size_t i = 0; i < set.size(); ++i) {
    int fd = slots[i].fd;
    slots[i].fd = -1;
    if (close(fd) != 0) return StepError("close", set[i].name, errno);
  }

  RenameJob job{dir_fd, &slots};
  RunRenames(job);
  for (size_t i = 0; i < job.done; ++i) slots[i].temp.clear();
  if (job.error != 0) return StepError("rename", set[job.done].name, job.error);

  // EINVAL: a file system that has nothing to flush for directories.
  if (listable && fsync(dir_fd) != 0 && errno != EINVAL) return StepError("sync", dir, errno);
  return {};
}

}  // namespace files
