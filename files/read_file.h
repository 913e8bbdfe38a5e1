// Reading a whole input file (a profile, a resource) safely: only a regular
// file is read, so that a named pipe or a device cannot hang the run or
// stream without end, and its size is checked before anything is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vzt {

enum class FileReadStatus {
  kRead,
  kCannotOpen,  // no such file, no permission, ...
  kFolder,
  kNotAFile,  // a named pipe, a device, a socket
  kTooLarge,
  kFailed,  // it opened but could not be read
};

struct FileRead {
  FileReadStatus status = FileReadStatus::kRead;
  std::string reason;  // the system's reason, or the kind of file it is
  uint64_t size = 0;   // of a regular file
};

// Reads `path` into *bytes when it is a regular file of at most `maxBytes`.
FileRead ReadWholeFile(const std::string &path, uint64_t maxBytes, std::vector<uint8_t> *bytes);

}  // namespace vzt
