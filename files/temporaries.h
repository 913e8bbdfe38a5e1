// The temporary files and folders of a run, and what becomes of them when
// the run is cut short. Every temporary is registered while it exists and
// locked (flock) by the process that made it: a signal that ends the run
// removes them all first, and a later run tells a killed run's leftovers
// (no longer locked) from a live run's and cleans them up, saying so.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace vzt {

// ---- The signal policy ------------------------------------------------------

// SIGINT, SIGTERM, SIGHUP and SIGPIPE end the process as by default (a
// shell sees 128 + the signal's number) once every registered temporary is
// removed; files being moved into place (MovingIntoPlace) are all moved
// first. A thread whose write met a closed pipe stops there, so it prints
// nothing. Call once, early in main, before any thread starts. Programs only:
// a library or a Python module leaves the signals to its host.
void CleanUpOnSignals();

// While one exists, a signal's clean-up waits: the files of a set being
// renamed into place are all renamed before anything is removed.
class MovingIntoPlace {
 public:
  MovingIntoPlace();

 private:
  std::unique_lock<std::mutex> lock_;
};

// ---- This run's temporaries -------------------------------------------------

// A folder made from a mkdtemp pattern (ending in XXXXXX), registered and
// locked while this object lives; removed with everything in it when it
// goes.
class TemporaryFolder {
 public:
  TemporaryFolder() = default;
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder &) = delete;
  TemporaryFolder &operator=(const TemporaryFolder &) = delete;

  // `folder`/`prefix`XXXXXX; false with the reason in *error.
  bool CreateIn(const std::string &folder, const std::string &prefix, std::string *error);
  // The same under the temporary folder ($TMPDIR, else /tmp), after
  // removing the folders of this prefix that killed runs left there.
  bool CreateScratch(const std::string &prefix, std::string *error);
  const std::string &path() const { return path_; }
  // Removes it now (with what it holds).
  void Remove();

 private:
  std::string path_;
  int fd_ = -1;  // the folder, open and locked
};

// Creates a file from a mkostemp pattern in *path (ending in XXXXXX),
// registered and locked through the descriptor answered (-1 with errno
// set). Closing every copy of the descriptor unlocks it: keep one open
// until the file is renamed or removed, then ForgetTemporary().
int CreateTemporaryFile(std::string *path);
void ForgetTemporary(const std::string &path);

// A folder this run made (for an output), removed by a signal's clean-up if
// it is still empty; forgotten once something is in place in it.
void RegisterMadeFolder(const std::string &path);
void ForgetMadeFolder(const std::string &path);

// ---- What killed runs left ----------------------------------------------------

// Where the notes of a clean-up go ("removed ..., left by an interrupted
// run"): nowhere until a program says.
void SetCleanUpNotes(std::function<void(const std::string &)> note);
void CleanUpNote(const std::string &text);

// Calls `found` for every entry of `folder` named `prefix` and six letters
// or digits (as mkdtemp and mkostemp make them) that belongs to this user
// and is no longer locked by a live run: its run was killed. The entry is
// locked during the call (`lockedFd`), so no other run takes it too.
void ForEachAbandoned(const std::string &folder, const std::string &prefix,
                      const std::function<void(const std::string &path, int lockedFd)> &found);

// Removes an abandoned temporary with everything in it and notes it.
void RemoveAbandoned(const std::string &path);

// Takes an exclusive lock on an open file or folder, waiting for it; false
// when the file system has no such locks (the caller goes on unlocked).
bool LockWaiting(int fd);

// True when `fd` is a TemporaryFolder of this process, which its lock
// already keeps from every other run (and which this process would wait for
// in vain).
bool IsOwnTemporaryFolder(int fd);

}  // namespace vzt
