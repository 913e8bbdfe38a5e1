#include "colour/data_folder.h"

#include <dlfcn.h>

#include <system_error>

namespace vzt {
namespace {

// The file this code was loaded from, its links resolved; empty when the
// system cannot say.
std::filesystem::path CodeFile() {
  Dl_info info{};
  std::filesystem::path file;
  if (dladdr(reinterpret_cast<void *>(&DataFolders), &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] == '/') {
    file = info.dli_fname;
  } else {
    // The program itself, which the loader may name as it was started.
    file = "/proc/self/exe";
  }
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::canonical(file, error);
  return error ? std::filesystem::path() : resolved;
}

}  // namespace

std::vector<std::filesystem::path> DataFolders() {
  std::vector<std::filesystem::path> folders;
  const std::filesystem::path file = CodeFile();
  if (file.empty()) return folders;
  for (std::filesystem::path folder = file.parent_path();; folder = folder.parent_path()) {
    std::error_code error;
    const std::filesystem::path data = folder / "share" / "virudozi";
    if (std::filesystem::is_directory(data, error)) folders.push_back(data);
    if (folder == folder.root_path() || folder.empty()) break;
  }
  return folders;
}

}  // namespace vzt
