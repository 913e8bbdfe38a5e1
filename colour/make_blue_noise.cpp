// Run by the build: writes the ranks of the default set's blue-noise
// matrices (kPrebuiltBlueNoise) as a C++ source, in the order of that list,
// so that no run has to make them.
//
//   virudozi_make_blue_noise OUT.cpp
#include <cstdio>
#include <vector>

#include "colour/blue_noise.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: virudozi_make_blue_noise OUT.cpp\n");
    return 2;
  }
  std::FILE *out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// Made by virudozi_make_blue_noise when the package was built.\n"
               "#include <cstdint>\n\nnamespace vzt {\nnamespace {\n");
  int index = 0;
  for (const vzt::BlueNoiseParameters &matrix : vzt::kPrebuiltBlueNoise) {
    const std::vector<uint16_t> ranks = vzt::VoidAndCluster(matrix.size, matrix.sigma);
    std::fprintf(out, "const uint16_t kRanks%d[] = {", index++);
    for (size_t i = 0; i < ranks.size(); ++i) {
      std::fprintf(out, "%s%u,", i % 16 == 0 ? "\n" : "", static_cast<unsigned>(ranks[i]));
    }
    std::fprintf(out, "\n};\n");
  }
  std::fprintf(out, "}  // namespace\n\nextern const uint16_t *const kPrebuiltRanks[] = {");
  for (int i = 0; i < index; ++i) std::fprintf(out, "kRanks%d, ", i);
  std::fprintf(out, "};\n\n}  // namespace vzt\n");
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
