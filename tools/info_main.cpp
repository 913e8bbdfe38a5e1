// Prints the library's version and what a job's first steps answer.
#include <cstdio>

#include "virudozi/virudozi.h"

// Asks the library for one job with null pointers in place of what it doesn't supply, prints the
// result and the id left in nextId, and exits with 0 only if the job was created.
int main() {
  std::printf("virudozi %s\n", VIRUDOZI_VERSION_STRING);
  JobSettings job{};
  HalftoneSettings settings{};
  settings.method = 1;
  settings.inputFormat = 3;
  settings.colorType = 2;
  settings.rowWidth = 1024;
  int16_t nextId = 0;
  CmContext *context = nullptr;
  int32_t result =
      CmNewThk(&job, nullptr, nullptr, nullptr, &settings, nullptr, nullptr, &nextId, &context);
  std::printf("CmNewThk: %d (%s), first resource %d\n", result, VzResultText(result), nextId);
  if (result == VZ_OK) CmDeleteThk(context);
  return result == VZ_OK ? 0 : 1;
}
