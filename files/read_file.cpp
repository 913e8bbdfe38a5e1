/*
 * Opens the path once and judges the open descriptor, not the name, so the file whose kind and
 * size are checked is the one then read into the caller's buffer.
 */
#include "files/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vzt {

FileRead ReadWholeFile(const std::string &path, uint64_t maxBytes, std::vector<uint8_t> *bytes) {
  FileRead result;
  // Not blocking: a named pipe without a writer would wait for ever.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    result.status = errno == EISDIR ? FileReadStatus::kFolder : FileReadStatus::kCannotOpen;
    result.reason = std::strerror(errno);
    return result;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    result.status = FileReadStatus::kFailed;
    result.reason = std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    result.status = FileReadStatus::kFolder;
  } else if (!S_ISREG(info.st_mode)) {
    result.status = FileReadStatus::kNotAFile;
    result.reason = S_ISFIFO(info.st_mode)   ? "a named pipe"
                    : S_ISSOCK(info.st_mode) ? "a socket"
                                             : "a device";
  } else if ((result.size = static_cast<uint64_t>(info.st_size)) > maxBytes) {
    result.status = FileReadStatus::kTooLarge;
  } else {
    // The size comes from fstat: a file that grows meanwhile is read only this far, and an empty
    // one skips the loop and stays kRead.
    bytes->resize(static_cast<size_t>(result.size));
    size_t done = 0;
    while (done < bytes->size()) {
      // One call may return less than asked: of 10 bytes, a first 6 leave 4 to read at offset 6.
      ssize_t got = ::read(fd, bytes->data() + done, bytes->size() - done);
      if (got < 0 && errno == EINTR) continue;
      // Zero is an early end of file, which sets no errno.
      if (got <= 0) {
        result.status = FileReadStatus::kFailed;
        result.reason = got < 0 ? std::strerror(errno) : "it shrank while being read";
        break;
      }
      done += static_cast<size_t>(got);
    }
  }
  ::close(fd);
  // A failure halfway leaves the buffer partly filled.
  if (result.status != FileReadStatus::kRead) bytes->clear();
  return result;
}

}  // namespace vzt
