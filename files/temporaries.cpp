#include "files/temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

namespace vzt {
namespace {

namespace fs = std::filesystem;

// Every temporary of the process. Never destroyed: a signal may come while
// the process exits.
struct Registry {
  std::mutex mutex;  // held for good once a signal's clean-up begins
  std::set<std::string> temporaries;
  std::vector<std::string> madeFolders;             // in the order they were made
  std::set<std::pair<dev_t, ino_t>> lockedFolders;  // TemporaryFolder's
  std::mutex noteMutex;
  std::function<void(const std::string &)> note;
};
Registry &Temporaries() {
  static Registry *registry = new Registry;
  return *registry;
}

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The handler only passes the signal on to the clean-up thread: removing
// folders is not something a signal handler may do.
int signalPipe[2] = {-1, -1};

extern "C" void OnEndingSignal(int number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  if (::write(signalPipe[1], &byte, 1) != 1) {
    // No clean-up thread to pass it to: the signal's own effect.
    std::signal(number, SIG_DFL);
    std::raise(number);
    errno = saved;
    return;
  }
  errno = saved;
  // A write into a closed pipe: the thread that made it waits here for the
  // end, instead of reporting a failure that is no failure.
  if (number == SIGPIPE) {
    for (;;) ::pause();
  }
}

[[noreturn]] void CleanUpAndEnd(int number) {
  Registry &registry = Temporaries();
  registry.mutex.lock();  // from here on nothing is made or moved
  for (const std::string &path : registry.temporaries) {
    // The run's own threads may be removing it too (a page just moved into
    // place): what one of them takes away the other's pass misses.
    std::error_code ignored;
    for (int pass = 0; pass < 16 && fs::exists(fs::symlink_status(path, ignored)); ++pass) {
      fs::remove_all(path, ignored);
    }
  }
  for (auto it = registry.madeFolders.rbegin(); it != registry.madeFolders.rend(); ++it) {
    ::rmdir(it->c_str());
  }
  std::signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(number);
  std::_Exit(128 + number);  // a signal that did not end the process
}

// Byte 0 on the pipe: the process is exiting and the thread is joined.
void WaitForSignals() {
  unsigned char byte = 0;
  for (;;) {
    ssize_t got = ::read(signalPipe[0], &byte, 1);
    if (got == 1 && byte != 0) CleanUpAndEnd(byte);
    if (got < 0 && errno == EINTR) continue;
    return;
  }
}

std::thread *cleanUpThread = nullptr;

// At exit, once every temporary is gone: the thread ends, and a signal
// from here on (a closed pipe as the last output is flushed) has its own
// effect again.
extern "C" void StopCleanUpThread() {
  const unsigned char stop = 0;
  if (::write(signalPipe[1], &stop, 1) != 1) return;
  cleanUpThread->join();
  delete cleanUpThread;
  ::close(signalPipe[1]);
  for (int number : kEndingSignals) {
    struct sigaction action {};
    if (sigaction(number, nullptr, &action) == 0 && action.sa_handler == OnEndingSignal) {
      std::signal(number, SIG_DFL);
    }
  }
}

bool IsMktempSuffix(const std::string &text) {
  if (text.size() != 6) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// True once `fd` is locked by us. A folder or file that a run which found
// it abandoned removed meanwhile is no use (no links left).
bool LockNew(int fd) {
  struct stat info;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // A file system without locks: it cannot be told from a killed run's,
    // and no other run removes it.
    return errno != EWOULDBLOCK;
  }
  return ::fstat(fd, &info) == 0 && info.st_nlink > 0;
}

uintmax_t SizeOf(const std::string &path) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(path, error))) {
    uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
  }
  uintmax_t total = 0;
  for (fs::recursive_directory_iterator it(path, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored)) total += it->file_size(ignored);
  }
  return total;
}

std::string Amount(uintmax_t bytes) {
  char text[32];
  if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%ju bytes", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / (1024.0 * 1024.0));
  }
  return text;
}

}  // namespace

void CleanUpOnSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) return;
    cleanUpThread = new std::thread(WaitForSignals);
    std::atexit(StopCleanUpThread);
    for (int number : kEndingSignals) {
      struct sigaction action {};
      // A signal ignored when the program started (nohup) stays ignored.
      if (sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
      action = {};
      action.sa_handler = OnEndingSignal;
      sigfillset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      sigaction(number, &action, nullptr);
    }
  });
}

MovingIntoPlace::MovingIntoPlace() : lock_(Temporaries().mutex) {}

TemporaryFolder::~TemporaryFolder() {
  Remove();
}

bool TemporaryFolder::CreateIn(const std::string &folder, const std::string &prefix,
                               std::string *error) {
  Registry &registry = Temporaries();
  // A run that found the new folder before it was locked may take it for a
  // killed run's and remove it: then another is made.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string pattern = (fs::path(folder) / (prefix + "XXXXXX")).string();
    {
      std::lock_guard<std::mutex> lock(registry.mutex);
      if (::mkdtemp(pattern.data()) == nullptr) {
        *error = "cannot create a folder in " + folder + " (" + std::strerror(errno) + ")";
        return false;
      }
      registry.temporaries.insert(pattern);
    }
    int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && LockNew(fd) && ::fstat(fd, &info) == 0) {
      path_ = pattern;
      fd_ = fd;
      std::lock_guard<std::mutex> lock(registry.mutex);
      registry.lockedFolders.insert({info.st_dev, info.st_ino});
      return true;
    }
    if (fd >= 0) ::close(fd);
    ForgetTemporary(pattern);
  }
  *error = "cannot create a folder in " + folder + " (other runs kept taking it)";
  return false;
}

bool TemporaryFolder::CreateScratch(const std::string &prefix, std::string *error) {
  std::error_code code;
  fs::path base = fs::temp_directory_path(code);
  if (code) base = "/tmp";
  ForEachAbandoned(base.string(), prefix,
                   [](const std::string &path, int) { RemoveAbandoned(path); });
  return CreateIn(base.string(), prefix, error);
}

void TemporaryFolder::Remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  ForgetTemporary(path_);
  struct stat info;
  if (fd_ >= 0 && ::fstat(fd_, &info) == 0) {
    Registry &registry = Temporaries();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.lockedFolders.erase({info.st_dev, info.st_ino});
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

int CreateTemporaryFile(std::string *path) {
  Registry &registry = Temporaries();
  const std::string pattern = *path;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = pattern;
    int fd;
    {
      std::lock_guard<std::mutex> lock(registry.mutex);
      fd = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd < 0) return -1;
      registry.temporaries.insert(name);
    }
    if (LockNew(fd)) {
      *path = name;
      return fd;
    }
    ::close(fd);
    ForgetTemporary(name);
  }
  errno = EAGAIN;
  return -1;
}

void ForgetTemporary(const std::string &path) {
  Registry &registry = Temporaries();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.temporaries.erase(path);
}

void RegisterMadeFolder(const std::string &path) {
  Registry &registry = Temporaries();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.madeFolders.push_back(path);
}

void ForgetMadeFolder(const std::string &path) {
  Registry &registry = Temporaries();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::erase(registry.madeFolders, path);
}

void SetCleanUpNotes(std::function<void(const std::string &)> note) {
  Registry &registry = Temporaries();
  std::lock_guard<std::mutex> lock(registry.noteMutex);
  registry.note = std::move(note);
}

void CleanUpNote(const std::string &text) {
  Registry &registry = Temporaries();
  std::lock_guard<std::mutex> lock(registry.noteMutex);
  if (registry.note) registry.note(text);
}

void ForEachAbandoned(const std::string &folder, const std::string &prefix,
                      const std::function<void(const std::string &path, int lockedFd)> &found) {
  std::vector<std::string> names;
  if (DIR *listing = ::opendir(folder.c_str())) {
    while (const dirent *entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
          IsMktempSuffix(name.substr(prefix.size()))) {
        names.push_back(name);
      }
    }
    ::closedir(listing);
  }
  for (const std::string &name : names) {
    const std::string path = (fs::path(folder) / name).string();
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info;
    // Only our own files and folders, and only those no live run holds.
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() &&
        (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      found(path, fd);
    }
    ::close(fd);
  }
}

void RemoveAbandoned(const std::string &path) {
  const uintmax_t size = SizeOf(path);
  std::error_code error;
  fs::remove_all(path, error);
  if (!error)
    CleanUpNote("removed " + path + " (" + Amount(size) + "), left by an interrupted run");
}

bool IsOwnTemporaryFolder(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  Registry &registry = Temporaries();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.lockedFolders.count({info.st_dev, info.st_ino}) > 0;
}

bool LockWaiting(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace vzt
