// Where the package's data lies: share/virudozi under the prefix it was
// installed into, or under the build tree for programs run from there.
// Found from the file of the program or shared library holding this code
// (libvirudozi_page.so, the Python module, the tool, the print filter),
// so that an installation moved elsewhere, a scratch prefix and the build
// tree each read their own data.
#pragma once

#include <filesystem>
#include <vector>

namespace vzt {

// share/virudozi beside every folder from the one holding this code's file
// up to the root, nearest first (those that exist).
std::vector<std::filesystem::path> DataFolders();

}  // namespace vzt
