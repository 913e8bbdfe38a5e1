/*
 * Writes outputs so that a reader finds the old contents or the new ones. AtomicFile fills a
 * temporary file in the target's folder, and Commit() syncs it and renames it over the target;
 * standard output, devices and pipes are written directly. StagingFolder does this for a set:
 * files gather in a folder inside the destination and move together under a lock, with a journal
 * from which a later run can finish a move cut short. The calls go Open, write, Commit for a file
 * and Create, Stage, Commit for a set; the destructors remove what was not committed.
 */
#include "files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "files/temporaries.h"

namespace vzt {
namespace {

namespace fs = std::filesystem;

// Reads errno, so it must be called before anything that may change it.
std::string Reason() {
  return std::strerror(errno);
}

// A bare name has an empty parent, which could not be opened or listed: "out.pbm" gives ".",
// "a/out.pbm" gives "a".
std::string FolderOf(const std::string &path) {
  fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// The permissions a new file gets (0666 less the umask). The umask is read
// from /proc: setting it to read it back would race with other threads.
mode_t NewFileMode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      // The 6 skips "Umask:", and strtoul() skips the blanks and reads octal: 0022 gives 0666 &
      // ~022 = 0644.
      return 0666 & ~static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
  }
  // Without that line in /proc, the mode an umask of 022 gives.
  return 0644;
}

// Makes a rename in `folder` last through a power cut; a folder that cannot
// be synced (some file systems) is no failure.
void SyncFolder(const std::string &folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// Also the way out after a failed Open() or Commit(): a temporary file that was not renamed is
// deleted. It is taken off the record after that, so its name stays known as long as the file may
// exist.
AtomicFile::~AtomicFile() {
  if (file_ != nullptr && file_ != stdout) std::fclose(file_);
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
  if (!temporary_.empty()) ForgetTemporary(temporary_);
  if (lockFd_ >= 0) ::close(lockFd_);
}

// `finalPath` marks a file staged for a set: messages name it and its permissions are taken over,
// while the test of what lies there is left to StagingFolder::Commit(). For a single file, an
// existing target that is not a regular file is opened in place, since a rename would put a file
// where the device or pipe was.
bool AtomicFile::Open(const std::string &path, std::string *error, const std::string &finalPath) {
  path_ = path;
  shown_ = finalPath.empty() ? path : finalPath;
  if (IsStandardStream(path)) {
    file_ = stdout;
    stream_ = true;
    return true;
  }
  const bool staged = !finalPath.empty();
  struct stat existing;
  const bool exists = ::stat(shown_.c_str(), &existing) == 0;
  if (!staged && exists && !S_ISREG(existing.st_mode)) return OpenInPlace(existing.st_mode, error);
  const std::string name = fs::path(path).filename().string();
  // A path such as "out/" has no file name, and "." and ".." name folders.
  if (name.empty() || name == "." || name == "..") {
    *error = shown_ + ": not a file name";
    return false;
  }
  const std::string folder = FolderOf(path);
  if (!staged) {
    ForEachAbandoned(folder, "." + name + ".",
                     [](const std::string &abandoned, int) { RemoveAbandoned(abandoned); });
  }
  // Made in the target's folder, so that the rename stays within one file system. "out.pbm" gives
  // ".out.pbm.XXXXXX", which begins with the prefix the clean-up above searches for.
  std::string temporary = (fs::path(folder) / ("." + name + ".XXXXXX")).string();
  int fd = CreateTemporaryFile(&temporary);
  if (fd < 0) {
    *error = shown_ + ": cannot create (" + Reason() + ")";
    return false;
  }
  // Recorded before the steps that can still fail, so that the destructor removes the file.
  temporary_ = temporary;
  // The duplicate shares the open file description, so a flock() lock on it outlasts the fclose()
  // in Close() and holds until the destructor.
  lockFd_ = ::dup(fd);
  // A file that is replaced keeps its permissions; a new one gets the
  // usual ones.
  ::fchmod(fd, exists && S_ISREG(existing.st_mode) ? existing.st_mode & 07777 : NewFileMode());
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    *error = shown_ + ": cannot create (" + Reason() + ")";
    ::close(fd);
    return false;
  }
  return true;
}

// Sets stream_, which makes Close() skip the sync and Commit() the rename. What is written here
// cannot be taken back.
bool AtomicFile::OpenInPlace(mode_t kind, std::string *error) {
  if (S_ISDIR(kind)) {
    *error = shown_ + ": is a folder, not a file";
    return false;
  }
  if (!S_ISCHR(kind) && !S_ISFIFO(kind)) {
    *error = shown_ + ": is a " + (S_ISBLK(kind) ? "block device (a disk)" : "socket") +
             "; outputs are files, character devices or pipes (nothing was written)";
    return false;
  }
  // O_NOCTTY keeps a terminal from becoming the process's controlling one. Opening a named pipe
  // for writing waits until a reader opens it.
  int fd = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    *error = shown_ + ": cannot open (" + Reason() + ")";
    if (fd >= 0) ::close(fd);
    return false;
  }
  stream_ = true;
  return true;
}

bool AtomicFile::Close(std::string *error) {
  if (closed_) return true;
  closed_ = true;
  if (file_ == nullptr) {
    *error = shown_ + ": not open";
    return false;
  }
  FILE *file = file_;
  // Taken out of the member first, so that the destructor cannot close the same stream again.
  file_ = nullptr;
  // Standard output is flushed but left open, as it belongs to the whole process.
  if (file == stdout) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      *error = "standard output: cannot write (" + Reason() + ")";
      return false;
    }
    return true;
  }
  // A device or a pipe has nothing to sync.
  bool ok =
      std::fflush(file) == 0 && !std::ferror(file) && (stream_ || ::fsync(::fileno(file)) == 0);
  // errno is saved before fclose() can change it. fclose() runs after a failure too, because it
  // releases the descriptor, but its own error counts only if none came before.
  std::string reason = ok ? "" : Reason();
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    reason = Reason();
  }
  if (!ok) *error = shown_ + ": cannot write (" + reason + ")";
  return ok;
}

// Close() syncs the data before the rename; the other way round, a power cut could leave the name
// on a file whose contents never reached the disk.
bool AtomicFile::Commit(std::string *error) {
  if (!Close(error)) return false;
  if (stream_) return true;
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    *error = shown_ + ": cannot write (" + Reason() + ")";
    return false;
  }
  committed_ = true;
  SyncFolder(FolderOf(path_));
  return true;
}

// Empty for a path that can be replaced: nothing there, a regular file, or a symbolic link to a
// regular file or to nothing. For another link stat() has overwritten `info`, so the message names
// the kind of its target.
std::string CheckReplaceable(const std::string &path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return "";
  if (S_ISLNK(info.st_mode) && (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode))) {
    return "";
  }
  const char *kind = S_ISDIR(info.st_mode)    ? "a folder"
                     : S_ISFIFO(info.st_mode) ? "a named pipe"
                     : S_ISSOCK(info.st_mode) ? "a socket"
                                              : "a device";
  return path + ": is " + kind + ", not a file; it is not replaced";
}

namespace {

// The staging folder's record of a move into place: the names, one a line,
// written before the first file moves.
constexpr const char *kJournal = ".moving";
// The files being replaced, kept as links until every new one is in place.
constexpr const char *kReplaced = ".replaced";
// Create() names staging folders with this prefix and CleanUpAbandonedStagings() finds them by it,
// so both must use the same one.
constexpr const char *kStagingPrefix = ".virudozi-";

// Applied to names read back from a journal: one with a slash, or "..", would lead out of the two
// folders.
bool PlainName(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Finishes what a killed run's staging folder at `staging` began: the files
// its journal names that are still there go into `destination`.
void FinishAbandonedMove(const std::string &staging, const std::string &destination) {
  std::ifstream journal(fs::path(staging) / kJournal);
  // Without a journal no file of the set had begun to move, or the move was undone, so nothing
  // here belongs in the destination.
  if (!journal) return;
  bool moved = false;
  for (std::string name; std::getline(journal, name);) {
    if (!PlainName(name)) continue;
    const std::string from = (fs::path(staging) / name).string();
    const std::string to = (fs::path(destination) / name).string();
    struct stat info;
    // Files that had already moved are no longer in the staging folder and are passed over, so
    // this can itself be interrupted and run again.
    if (::lstat(from.c_str(), &info) == 0 && ::rename(from.c_str(), to.c_str()) == 0) moved = true;
  }
  if (moved) {
    SyncFolder(destination);
    CleanUpNote("finished moving into " + destination +
                " the files of a page an interrupted run had begun to replace");
  }
}

// Written under another name, synced and then renamed, so that a journal found under its own name
// is complete. From half a list a later run would finish half a set.
bool WriteJournal(const std::string &staging, const std::vector<std::string> &names) {
  const std::string path = (fs::path(staging) / kJournal).string();
  const std::string partial = path + ".partial";
  FILE *file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) return false;
  for (const std::string &name : names) std::fprintf(file, "%s\n", name.c_str());
  bool ok = std::fflush(file) == 0 && !std::ferror(file) && ::fsync(::fileno(file)) == 0;
  ok = std::fclose(file) == 0 && ok;
  ok = ok && ::rename(partial.c_str(), path.c_str()) == 0;
  if (ok) SyncFolder(staging);
  return ok;
}

// The destination folder, open and locked while a set moves in or a killed
// run's set is finished.
class FolderLock {
 public:
  explicit FolderLock(const std::string &folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // A folder that cannot be opened is used without a lock.
    if (fd_ >= 0 && !IsOwnTemporaryFolder(fd_)) LockWaiting(fd_);
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock &) = delete;
  FolderLock &operator=(const FolderLock &) = delete;

 private:
  int fd_;
};

}  // namespace

// Finishing comes before removing, because the staging folder holds the new files that have not
// moved yet. Commit() takes the same lock.
void CleanUpAbandonedStagings(const std::string &folder) {
  FolderLock lock(folder);
  ForEachAbandoned(folder, kStagingPrefix, [&](const std::string &staging, int) {
    FinishAbandonedMove(staging, folder);
    RemoveAbandoned(staging);
  });
}

// The staging folder goes first, since rmdir() would refuse a destination that still holds it; the
// folders then go innermost first.
StagingFolder::~StagingFolder() {
  if (!committed_) {
    staging_.Remove();
    // Folders made for this set go again; rmdir leaves one that is not empty.
    for (auto it = createdFolders_.rbegin(); it != createdFolders_.rend(); ++it) {
      ::rmdir(it->c_str());
    }
  }
  for (const std::string &folder : createdFolders_) ForgetMadeFolder(folder);
}

bool StagingFolder::Create(const std::string &destination, std::string *error) {
  destination_ = destination;
  // The folders to make, innermost first.
  std::vector<fs::path> missing;
  std::error_code code;
  // With only "a" present, "a/b/c" collects a/b/c and a/b. A relative path ends at the empty path,
  // an absolute one at the root, which is its own parent.
  for (fs::path p = fs::path(destination); !p.empty() && !fs::exists(p, code);
       p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0) {
      // Made by someone else in the meantime, or named twice: "out/" has "out" as its parent. It
      // is not recorded, so the destructor leaves it.
      if (errno == EEXIST) continue;
      *error = "cannot create " + it->string() + " (" + Reason() + ")";
      return false;
    }
    createdFolders_.push_back(it->string());
    RegisterMadeFolder(it->string());
  }
  if (!fs::is_directory(destination, code)) {
    *error = destination + ": not a folder";
    return false;
  }
  // Done before this set's own staging folder exists, so that an interrupted set is in place
  // before a new one is prepared.
  CleanUpAbandonedStagings(destination);
  return staging_.CreateIn(destination, kStagingPrefix, error);
}

// Call it once per name and write the file before Commit(): a recorded name without a file in the
// staging folder fails the move and undoes the set.
std::string StagingFolder::Stage(const std::string &name) {
  names_.push_back(name);
  return (fs::path(staging_.path()) / name).string();
}

std::string StagingFolder::Final(const std::string &name) const {
  return (fs::path(destination_) / name).string();
}

bool StagingFolder::MoveIntoPlace(const std::vector<Kept> &kept, std::string *error) {
  const fs::path staging = staging_.path(), replaced = staging / kReplaced;
  MovingIntoPlace moving;
  for (size_t i = 0; i < names_.size(); ++i) {
    const std::string to = Final(names_[i]);
    const std::string backup = (replaced / names_[i]).string();
    // A target kept as a link needs no step of its own: the next rename replaces it, and the link
    // still leads to the old file.
    bool ok = kept[i] != Kept::kMovedAside || ::rename(to.c_str(), backup.c_str()) == 0;
    ok = ok && ::rename((staging / names_[i]).c_str(), to.c_str()) == 0;
    if (ok) continue;
    *error = to + ": cannot write (" + Reason() + ")";
    // Back as it was: the files moved so far give way to those they
    // replaced (or go, where there were none).
    ::unlink((staging / kJournal).c_str());
    // The journal went first, so that a run killed during the undo is not finished forwards later.
    // The loop includes i, whose old file may already be aside; its new file never arrived, hence
    // j < i for the unlink. Where the target is still the linked file itself, rename() does
    // nothing.
    for (size_t j = 0; j <= i; ++j) {
      const std::string earlier = Final(names_[j]);
      if (kept[j] != Kept::kNothing) {
        ::rename((replaced / names_[j]).c_str(), earlier.c_str());
      } else if (j < i) {
        ::unlink(earlier.c_str());
      }
    }
    return false;
  }
  return true;
}

// Checks each target, keeps the old files, writes the journal, then moves. Up to the journal no
// target has been touched; after it a killed run is completed by the next clean-up, and a failed
// move is undone by MoveIntoPlace().
bool StagingFolder::Commit(std::string *error) {
  const fs::path staging = staging_.path();
  FolderLock lock(destination_);
  for (const std::string &name : names_) {
    *error = CheckReplaceable(Final(name));
    if (!error->empty()) return false;
  }
  // What is replaced stays reachable (a link; where links cannot be made,
  // the file itself, moved aside just before its successor comes).
  const fs::path replaced = staging / kReplaced;
  if (::mkdir(replaced.c_str(), 0700) != 0) {
    *error = "cannot create a folder in " + staging.string() + " (" + Reason() + ")";
    return false;
  }
  std::vector<Kept> kept(names_.size(), Kept::kNothing);
  for (size_t i = 0; i < names_.size(); ++i) {
    struct stat info;
    const std::string to = Final(names_[i]);
    if (::lstat(to.c_str(), &info) != 0) continue;
    // With flag 0 a symbolic link is linked itself, not the file it leads to.
    kept[i] = ::linkat(AT_FDCWD, to.c_str(), AT_FDCWD, (replaced / names_[i]).c_str(), 0) == 0
                  ? Kept::kLink
                  : Kept::kMovedAside;
  }
  if (!WriteJournal(staging, names_)) {
    *error = "cannot write in " + staging.string() + " (" + Reason() + ")";
    return false;
  }
  if (!MoveIntoPlace(kept, error)) return false;
  // From here the destructor leaves the folders made for the set alone.
  committed_ = true;
  SyncFolder(destination_);
  staging_.Remove();
  return true;
}

// Device and inode together name a file whatever path leads to it. For the standard stream's name
// it is standard input that is looked at.
bool IdentifyFile(const std::string &path, FileId *id) {
  struct stat s;
  int result = IsStandardStream(path) ? ::fstat(STDIN_FILENO, &s) : ::stat(path.c_str(), &s);
  if (result != 0) return false;
  id->device = s.st_dev;
  id->inode = s.st_ino;
  return true;
}

// "../a/b" becomes ".._a_b" and then "_a_b"; "..." leaves nothing and gives `fallback`, returned
// as it stands. Bytes from 0x80 up are kept, so UTF-8 text stays whole.
std::string SafeFileName(const std::string &text, const std::string &fallback) {
  std::string name;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    name += (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) ? '_' : c;
  }
  size_t start = name.find_first_not_of('.');
  name = start == std::string::npos ? "" : name.substr(start);
  return name.empty() ? fallback : name;
}

}  // namespace vzt
