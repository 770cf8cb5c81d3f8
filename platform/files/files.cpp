#include "platform/files/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// What a run writes besides the set, at names that no name of the set can take (those never
// begin with a dot): ".<name>.new", the temporary of each name, and ".<first name>.lock".
// Fixed names let a run find what a killed run left without listing the directory, which
// needs read permission that a writable directory need not give; the lock makes the names
// safe to reuse, since no other run of ours is writing them meanwhile.
std::string TemporaryName(std::string_view name) {
  std::string temp;
  temp.append(".").append(name).append(".new");
  return temp;
}

std::string LockName(std::string_view first) {
  std::string lock;
  lock.append(".").append(first).append(".lock");
  return lock;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Runs in one directory take turns on the lock file with flock, which needs no read permission
// on the directory. The holder removes the file before it lets go, so a waiter that then gets
// the lock checks that the name still leads to its file and starts again if not. A file left
// by a killed run is harmless: its lock ended with its holders, and the next run takes it and
// removes it.
class SetLock {
 public:
  // `first` is the set's first name, which the lock file is named after: a directory that
  // refuses the lock file would refuse it as well, and the error names it so.
  SetLock(int dir_fd, std::string_view first)
      : dir_fd_(dir_fd), first_(first), name_(LockName(first)) {}
  SetLock(const SetLock&) = delete;
  SetLock& operator=(const SetLock&) = delete;
  ~SetLock() {
    if (fd_ < 0) return;
    unlinkat(dir_fd_, name_.c_str(), 0);
    close(fd_);
  }

  errors::Error Take() {
    for (;;) {
      int fd = openat(dir_fd_, name_.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
      if (fd < 0 && errno != EEXIST) return StepError("open", first_, errno);
      if (fd < 0) fd = OpenExisting();
      if (fd == kAgain) continue;
      if (fd < 0) return StepError("lock", name_, errno);
      int error = 0;
      while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
          error = errno;
          break;
        }
      }
      struct stat held {};
      struct stat named {};
      if (error == 0 && fstat(fd, &held) == 0 &&
          fstatat(dir_fd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          SameFile(held, named)) {
        fd_ = fd;
        return {};
      }
      close(fd);
      if (error != 0) return StepError("lock", name_, error);
    }
  }

 private:
  static constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  static constexpr int kAgain = -2;

  // The lock file that stands at the name: its descriptor, kAgain when its holder removed it
  // meanwhile, or -1 with errno set. Anything but a regular file there was not made by a run:
  // it is neither followed nor opened, nor removed, as another waiter may have replaced it by
  // its lock file meanwhile.
  int OpenExisting() const {
    struct stat st {};
    if (fstatat(dir_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? kAgain : -1;
    }
    if (S_ISREG(st.st_mode)) {
      int fd = openat(dir_fd_, name_.c_str(), kFlags);
      if (fd < 0 && errno == ENOENT) return kAgain;
      if (fd < 0 && errno != ELOOP) return -1;
      if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
      if (fd >= 0) close(fd);
    }
    errno = EEXIST;
    return -1;
  }

  int dir_fd_;
  std::string_view first_;  // a name of the set, which outlives the lock
  std::string name_;
  int fd_ = -1;
};

// One file of the set on its way in.
struct Slot {
  std::string name;  // NUL-terminated copy for the system calls
  std::string temp;
  bool created = false;  // the temporary exists and is ours to remove
  int fd = -1;
  mode_t mode = 0;        // final permission bits, or the bits to create with (`replaces` false)
  bool replaces = false;  // a regular file stands at the name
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
      if (slot.created) unlinkat(dir_fd_, slot.temp.c_str(), 0);
    }
  }

 private:
  int dir_fd_;
  std::vector<Slot>& slots_;
};

// What stands at a name, and whether it can be replaced: fills the slot's final mode and
// owner, or returns the error that stops the whole set.
errors::Error CheckName(int dir_fd, const struct stat& dir_stat, const FileContent& file,
                        Slot& slot) {
  // A new file: open applies the umask (or the directory's default ACL) as it creates the
  // temporary. Learning the umask would mean setting it, for the whole process.
  slot.mode = file.mode & 07777;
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
  slot.replaces = true;
  slot.mode = st.st_mode & 07777;
  // A new file is ours, in our group or the directory's; only another owner needs a change.
  const gid_t egid = getegid();
  slot.carry_owner = st.st_uid != euid || st.st_gid != egid || dir_stat.st_gid != egid;
  slot.uid = st.st_uid;
  slot.gid = st.st_gid;
  return {};
}

errors::Error WriteTemporary(int dir_fd, const FileContent& file, Slot& slot) {
  // A replacement starts private and gets the mode of the file it replaces once its owner is
  // set; a new file is created with its own mode, less the umask, which is never wider.
  const mode_t create_mode = slot.replaces ? 0600 : slot.mode;
  do {
    slot.fd = openat(dir_fd, slot.temp.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, create_mode);
  } while (slot.fd < 0 && errno == EINTR);
  // EEXIST: what stands there could not be removed (a directory, another user's file in a
  // sticky directory); it is not ours to write through.
  if (slot.fd < 0) return StepError("open", file.name, errno);
  slot.created = true;
  WriteOutcome outcome = WriteAll(slot.fd, file.data);
  if (outcome.error != 0) return StepError("write", file.name, outcome.error);
  if (outcome.written != file.data.size()) return errors::New("short write");
  // Owner first: changing it may clear set-id bits that the mode then restores. A foreign
  // owner that the process may not give keeps the process's own.
  if (slot.carry_owner) (void)fchown(slot.fd, slot.uid, slot.gid);
  if (slot.replaces && slot.mode != 0600 && fchmod(slot.fd, slot.mode) != 0) {
    return StepError("write", file.name, errno);
  }
  return {};
}

// The renames run in a child that shares this process's memory and holds copies of its
// descriptors: a kill of this process while they run does not stop them halfway, and the
// child keeps the locks (taken on the same open files) until it has finished. It runs with
// every catchable signal blocked, so that a Ctrl-C or a SIGTERM to the whole process group,
// which reaches the child too, cannot stop it between two renames either.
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

// Holds every catchable signal back from the start of the renames to the end of the set
// write. The renaming child inherits the mask, and this thread finishes what it started (the
// directory flush, the lock file's removal) before its own signals take effect.
class HeldSignals {
 public:
  HeldSignals() = default;
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  ~HeldSignals() {
    if (held_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  void Hold() {
    sigset_t all;
    sigfillset(&all);
    held_ = pthread_sigmask(SIG_SETMASK, &all, &previous_) == 0;
  }

 private:
  sigset_t previous_{};
  bool held_ = false;
};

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

  for (const FileContent& file : set) {
    // A plain name, which none of the names below can take.
    if (file.name.empty() || file.name.front() == '.' ||
        file.name.find('/') != std::string_view::npos) {
      return StepError("open", file.name, EINVAL);
    }
  }

  // Everything a run allocates comes before the lock: an allocation failure ends the process
  // (errors::OutOfMemory), and should do so before it has made anything in the directory.
  std::vector<Slot> slots(set.size());
  for (size_t i = 0; i < set.size(); ++i) {
    slots[i].name = std::string(set[i].name);
    slots[i].temp = TemporaryName(set[i].name);
  }
  std::string dir_name(dir);
  // A directory that the process may write and search but not read cannot be opened for
  // reading; a path descriptor serves then, without the directory lock and flush, which need
  // a readable one.
  bool readable = true;
  int dir_fd = open(dir_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0 && errno == EACCES) {
    readable = false;
    dir_fd = open(dir_name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (dir_fd < 0) return StepError("open", set.front().name, errno);
  struct DirCloser {
    int fd;
    ~DirCloser() { close(fd); }
  } dir_closer{dir_fd};

  HeldSignals held_signals;  // released after the lock: declared before it
  SetLock lock(dir_fd, set.front().name);
  if (errors::Error error = lock.Take()) return error;
  // A reader that wants one whole set takes the directory's lock; runs hold it as well.
  if (readable) {
    while (flock(dir_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  // What a killed run left; no run of ours is writing these now.
  for (const Slot& slot : slots) unlinkat(dir_fd, slot.temp.c_str(), 0);

  struct stat dir_stat {};
  if (fstat(dir_fd, &dir_stat) != 0) return StepError("open", set.front().name, errno);

  for (size_t i = 0; i < set.size(); ++i) {
    if (errors::Error error = CheckName(dir_fd, dir_stat, set[i], slots[i])) return error;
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
  held_signals.Hold();
  RunRenames(job);
  for (size_t i = 0; i < job.done; ++i) slots[i].created = false;
  if (job.error != 0) return StepError("rename", set[job.done].name, job.error);

  // EINVAL: a file system that has nothing to flush for directories.
  if (readable && fsync(dir_fd) != 0 && errno != EINVAL) return StepError("sync", dir, errno);
  return {};
}

}  // namespace files
