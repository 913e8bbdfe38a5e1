// Run by the build: calibrates the default resource set's look-up tables
// for the default print profile and writes them into the data folder, where
// the tool, the print filter, the page API and the Python module read them.
//
//   virudozi_make_tables DATA_DIR
//
// The tables' folder is named for everything they depend on; folders of
// earlier builds' tables are removed.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "colour/default_resources.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: virudozi_make_tables DATA_DIR\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path data = argv[1];
  std::string folder;
  const std::string error = vzt::WriteDefaultTables(data.string(), &folder);
  if (!error.empty()) {
    std::fprintf(stderr, "virudozi_make_tables: %s\n", error.c_str());
    return 1;
  }
  std::error_code ignored;
  for (const fs::directory_entry &entry : fs::directory_iterator(data, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("tables-", 0) == 0 && name != folder) fs::remove_all(entry.path(), ignored);
  }
  std::printf("%s\n", (data / folder).c_str());
  return 0;
}
