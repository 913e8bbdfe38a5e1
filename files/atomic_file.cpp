#include "files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace vzt {
namespace {

namespace fs = std::filesystem;

std::string Reason() {
  return std::strerror(errno);
}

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
      return 0666 & ~static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
  }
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

AtomicFile::~AtomicFile() {
  if (file_ != nullptr && file_ != stdout) std::fclose(file_);
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

bool AtomicFile::Open(const std::string &path, std::string *error, const std::string &shownAs) {
  path_ = path;
  shown_ = shownAs.empty() ? path : shownAs;
  if (IsStandardStream(path)) {
    file_ = stdout;
    return true;
  }
  const std::string name = fs::path(path).filename().string();
  if (name.empty() || name == "." || name == "..") {
    *error = shown_ + ": not a file name";
    return false;
  }
  std::string pattern = (fs::path(FolderOf(path)) / ("." + name + ".XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = shown_ + ": cannot create (" + Reason() + ")";
    return false;
  }
  temporary_ = pattern;
  // A file that is replaced keeps its permissions; a new one gets the
  // usual ones.
  struct stat existing;
  ::fchmod(fd, ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                   ? existing.st_mode & 07777
                   : NewFileMode());
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    *error = shown_ + ": cannot create (" + Reason() + ")";
    ::close(fd);
    return false;
  }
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
  file_ = nullptr;
  if (file == stdout) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      *error = "standard output: cannot write (" + Reason() + ")";
      return false;
    }
    return true;
  }
  bool ok = std::fflush(file) == 0 && !std::ferror(file) && ::fsync(::fileno(file)) == 0;
  std::string reason = ok ? "" : Reason();
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    reason = Reason();
  }
  if (!ok) *error = shown_ + ": cannot write (" + reason + ")";
  return ok;
}

bool AtomicFile::Commit(std::string *error) {
  if (!Close(error)) return false;
  if (temporary_.empty()) return true;  // standard output
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    *error = shown_ + ": cannot write (" + Reason() + ")";
    return false;
  }
  committed_ = true;
  SyncFolder(FolderOf(path_));
  return true;
}

StagingFolder::~StagingFolder() {
  if (committed_) return;
  std::error_code ignored;
  if (!temporary_.empty()) fs::remove_all(temporary_, ignored);
  // Folders made for this set go again; rmdir leaves one that is not empty.
  for (auto it = createdFolders_.rbegin(); it != createdFolders_.rend(); ++it) {
    ::rmdir(it->c_str());
  }
}

bool StagingFolder::Create(const std::string &destination, std::string *error) {
  destination_ = destination;
  // The folders to make, innermost first.
  std::vector<fs::path> missing;
  std::error_code code;
  for (fs::path p = fs::path(destination); !p.empty() && !fs::exists(p, code);
       p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) {
      *error = "cannot create " + it->string() + " (" + Reason() + ")";
      return false;
    }
    createdFolders_.push_back(it->string());
  }
  if (!fs::is_directory(destination, code)) {
    *error = destination + ": not a folder";
    return false;
  }
  std::string pattern = (fs::path(destination) / ".virudozi-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    *error = "cannot create a folder in " + destination + " (" + Reason() + ")";
    return false;
  }
  temporary_ = pattern;
  return true;
}

std::string StagingFolder::Stage(const std::string &name) {
  names_.push_back(name);
  return (fs::path(temporary_) / name).string();
}

std::string StagingFolder::Final(const std::string &name) const {
  return (fs::path(destination_) / name).string();
}

bool StagingFolder::Commit(std::string *error) {
  for (const std::string &name : names_) {
    std::string from = (fs::path(temporary_) / name).string();
    std::string to = (fs::path(destination_) / name).string();
    if (::rename(from.c_str(), to.c_str()) != 0) {
      *error = to + ": cannot write (" + Reason() + ")";
      return false;
    }
  }
  committed_ = true;
  ::rmdir(temporary_.c_str());
  SyncFolder(destination_);
  return true;
}

bool IdentifyFile(const std::string &path, FileId *id) {
  struct stat s;
  int result = IsStandardStream(path) ? ::fstat(STDIN_FILENO, &s) : ::stat(path.c_str(), &s);
  if (result != 0) return false;
  id->device = s.st_dev;
  id->inode = s.st_ino;
  return true;
}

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
