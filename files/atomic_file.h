// Outputs that never cost the user a file: every file is written under a
// temporary name next to where it goes, flushed to the disk, and renamed into
// place only when complete, so that a failure (a full disk, a bad input, a
// crash, a signal) leaves whatever was there before untouched. A set of files
// that belong together (a page's planes and preview, a resource set) is
// written into a temporary folder and moved into place as one.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "files/temporaries.h"

namespace vzt {

// "-" names standard output where a command writes one file.
inline bool IsStandardStream(const std::string &path) {
  return path == "-";
}

// One output file. Open() creates the temporary file; Commit() flushes,
// syncs and renames it; until then (and when it is dropped uncommitted) the
// destination is untouched and the temporary file is removed. A file that
// is replaced keeps its permissions. What is not a regular file is never
// replaced: standard output ("-"), a character device (/dev/null, a
// terminal, /dev/stdout) and a named pipe are written in place as streams;
// a folder, a block device or a socket is refused.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;

  // False with the reason in *error when the file cannot be made. A staged
  // file (StagingFolder) gives the path it is to have as `finalPath`:
  // messages name that, and it takes that file's permissions.
  bool Open(const std::string &path, std::string *error, const std::string &finalPath = "");
  FILE *file() const { return file_; }
  const std::string &path() const { return path_; }
  // The name messages give the file.
  const std::string &name() const { return shown_; }
  // Flushes and closes the file (and syncs it to the disk) without renaming.
  bool Close(std::string *error);
  // Close() if still open, then renames the file into place.
  bool Commit(std::string *error);

 private:
  bool OpenInPlace(mode_t kind, std::string *error);

  std::string path_, shown_, temporary_;
  FILE *file_ = nullptr;
  int lockFd_ = -1;      // keeps the temporary file locked until it is renamed
  bool stream_ = false;  // written in place
  bool closed_ = false;
  bool committed_ = false;
};

// Files that appear together or not at all (a page's planes and preview, a
// resource set): they are written into a temporary folder inside
// `destination`, and Commit() moves them into it. The move is one step to
// everyone else: it holds the destination's lock (two runs into one folder
// take turns), keeps the files it replaces as links until all are moved
// (a failed move puts every one back), and writes down first what it moves,
// so that a run killed in the middle is finished by the next run into the
// folder. A signal waits for the move to end.
class StagingFolder {
 public:
  StagingFolder() = default;
  ~StagingFolder();
  StagingFolder(const StagingFolder &) = delete;
  StagingFolder &operator=(const StagingFolder &) = delete;

  // Creates `destination` (and its parents) if needed, cleans up what killed
  // runs left there, and creates the temporary folder inside it.
  bool Create(const std::string &destination, std::string *error);
  // Where to write the file that is to become destination/name.
  std::string Stage(const std::string &name);
  // The path that file will have: destination/name.
  std::string Final(const std::string &name) const;
  // Moves every staged file into the destination (each one replacing a file
  // of the same name) and removes the temporary folder. On failure every
  // file of the destination is as it was.
  bool Commit(std::string *error);
  const std::string &destination() const { return destination_; }

 private:
  // How a file that is replaced stays reachable until its successor is in.
  enum class Kept { kNothing, kLink, kMovedAside };
  bool MoveIntoPlace(const std::vector<Kept> &kept, std::string *error);

  std::string destination_;
  TemporaryFolder staging_;
  std::vector<std::string> names_;
  std::vector<std::string> createdFolders_;  // removed again if nothing was committed
  bool committed_ = false;
};

// Finishes the move of a page that a killed run had begun in `folder` and
// removes the temporary folders of killed runs there, noting each; what
// StagingFolder::Create() does first. For a process that saw another die
// (a cluster's worker).
void CleanUpAbandonedStagings(const std::string &folder);

// Empty when `path` may be replaced by a new file: it does not exist, or it
// is a regular file or a symbolic link to one (or to nothing); else why not.
std::string CheckReplaceable(const std::string &path);

// The identity of a file (device and inode, through symbolic links; hard
// links share it).
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId &other) const {
    return device == other.device && inode == other.inode;
  }
};

// The identity of an existing file; false if it does not exist (or cannot
// be looked at). "-" is standard input.
bool IdentifyFile(const std::string &path, FileId *id);

// Makes a file name from `text` that is safe as one path component: no
// separators, no control characters, not "." or ".." and not hidden (no
// leading dot); `fallback` if nothing is left.
std::string SafeFileName(const std::string &text, const std::string &fallback);

}  // namespace vzt
