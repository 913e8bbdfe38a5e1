// The mode table: the whole input is the text. It is handed, in the sized
// form, to three jobs (a colour job, a monochrome job and a six-ink job), and
// in the unsized form, ended by a NUL byte, to the colour job.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "virudozi/virudozi.h"

namespace {

using vz::fuzz::Require;
using vz::fuzz::RequireResult;

void SelectRow(JobSettings job, HalftoneSettings settings, const uint8_t *text, size_t size,
               bool sized) {
  int16_t nextId = 7;
  CmContext *context = nullptr;
  int32_t result =
      CmNewThk(&job, nullptr, nullptr, nullptr, &settings, nullptr, nullptr, &nextId, &context);
  Require(result == VZ_OK && context != nullptr, "CmNewThk", result);
  result = sized ? CmSetResourceSized(context, text, size, &nextId)
                 : CmSetResourceThk(context, text, &nextId);
  RequireResult(result, "CmSetResource (mode table)");
  // An empty input may come as no text at all, which is refused as such.
  const bool missing = text == nullptr && result == VZ_BAD_SECOND_INPUT;
  Require(result == VZ_OK || result == VZ_NOTHING_TO_SELECT || missing, "mode table result",
          result);
  if (result == VZ_OK) Require(nextId != 0, "a selected row names table 0");
  // Nothing has been read into the record yet.
  const ColorLut *lut = CmGetLutThk(context);
  Require(lut != nullptr && lut->table == nullptr, "CmGetLutThk after the mode table");
  Require(CmDeleteThk(context) == VZ_OK, "CmDeleteThk");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact copy, so that a read past the text is caught.
  std::vector<uint8_t> text(data, data + size);

  JobSettings job{};
  job.colorMode = 2;
  HalftoneSettings colour{};
  colour.method = 3;
  colour.inputFormat = 1;
  colour.colorType = 2;
  colour.resolution1 = 360;
  colour.resolution2 = 360;
  SelectRow(job, colour, text.data(), text.size(), true);

  JobSettings mono = job;
  mono.colorMode = 0;
  mono.modeOverride = 4;
  HalftoneSettings grey = colour;
  grey.method = 1;
  grey.inputFormat = 0;
  grey.colorType = 0;
  grey.resolution1 = 720;
  SelectRow(mono, grey, text.data(), text.size(), true);

  HalftoneSettings six = colour;
  six.colorType = 3;
  six.method = 0;
  SelectRow(job, six, text.data(), text.size(), true);

  text.push_back(0);
  SelectRow(job, colour, text.data(), text.size() - 1, false);
  return 0;
}
