#include "colour/measurement_fit.h"

#include <fcntl.h>
#include <lcms2.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "colour/cgats.h"
#include "colour/default_resources.h"
#include "colour/print_measure.h"
#include "colour/target.h"
#include "files/read_file.h"
#include "files/temporaries.h"

extern char **environ;

namespace vzt {
namespace {

// The last line a program wrote that says something: its reason for
// failing.
std::string LastLine(const std::string &log) {
  std::istringstream in(log);
  std::string line, last;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
  }
  return last;
}

// Runs `argv` in `folder` with its output into `logPath`; false with the
// reason when it cannot be started or fails.
bool RunProgram(const std::vector<std::string> &argv, const std::string &folder,
                const std::string &logPath, std::string *error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The program reads and writes its files by their names in the folder.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char *> args;
  for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) {
    *error = started == ENOENT ? argv[0] + " is not installed (ArgyllCMS, Debian's package argyll)"
                               : "cannot start " + argv[0] + " (" + std::strerror(started) + ")";
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::vector<uint8_t> log;
  ReadWholeFile(logPath, 1 << 20, &log);
  const std::string said = LastLine(std::string(log.begin(), log.end()));
  *error = argv[0] + " failed" + (said.empty() ? "" : ": " + said);
  return false;
}

bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (out) return true;
  *error = path + ": cannot write (" + std::strerror(errno) + ")";
  return false;
}

// The profile colprof fits to the measurement file, as its bytes.
bool FitProfile(const std::string &measurementFile, std::vector<uint8_t> *profile,
                std::string *error) {
  std::vector<uint8_t> measured;
  const FileRead read = ReadWholeFile(measurementFile, kMaxCgatsBytes, &measured);
  if (read.status != FileReadStatus::kRead) {
    *error = measurementFile + ": cannot read (" + read.reason + ")";
    return false;
  }
  TemporaryFolder folder;
  if (!folder.CreateScratch("virudozi-profile-", error)) return false;
  const std::string base = folder.path() + "/measured";
  if (!WriteFile(base + ".ti3", measured, error)) return false;
  // Medium quality, colprof's default: its residual on the 1617 patches of
  // an offset print is a fifth of a dE, in a quarter of a minute.
  if (!RunProgram({kProfileFitter, "-qm", "-D", "measured printer", "measured"}, folder.path(),
                  folder.path() + "/fit.log", error)) {
    return false;
  }
  const FileRead made = ReadWholeFile(base + ".icc", 64 << 20, profile);
  if (made.status != FileReadStatus::kRead) {
    *error = std::string(kProfileFitter) + " wrote no profile (" + made.reason + ")";
    return false;
  }
  return true;
}

// How far each patch's measured colour lies from the profile's colour of
// its device values, absolute colorimetric (the measurements are).
bool Residuals(const std::vector<uint8_t> &profileBytes, const Measurements &measurements,
               double *mean, double *max) {
  cmsHPROFILE profile =
      cmsOpenProfileFromMem(profileBytes.data(), static_cast<cmsUInt32Number>(profileBytes.size()));
  if (profile == nullptr) return false;
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM transform = cmsCreateTransform(profile, TYPE_CMYK_DBL, lab, TYPE_Lab_DBL,
                                               INTENT_ABSOLUTE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  cmsCloseProfile(lab);
  cmsCloseProfile(profile);
  if (transform == nullptr) return false;
  double sum = 0;
  *max = 0;
  for (const MeasuredPatch &patch : measurements.patches) {
    double device[4];
    for (int c = 0; c < 4; ++c) device[c] = 100 * patch.cmyk[c];
    cmsCIELab predicted;
    cmsDoTransform(transform, device, &predicted, 1);
    const double error = DeltaE00({predicted.L, predicted.a, predicted.b}, patch.lab);
    sum += error;
    *max = std::max(*max, error);
  }
  cmsDeleteTransform(transform);
  *mean = sum / static_cast<double>(measurements.patches.size());
  return true;
}

// How far along (solid - paper) a colour lies: 0 at paper, 1 at the solid.
double ShareAlong(const Xyz &colour, const Xyz &paper, const Xyz &solid) {
  const double dx = solid.x - paper.x, dy = solid.y - paper.y, dz = solid.z - paper.z;
  const double length = dx * dx + dy * dy + dz * dz;
  if (length <= 0) return 0;
  return ((colour.x - paper.x) * dx + (colour.y - paper.y) * dy + (colour.z - paper.z) * dz) /
         length;
}

std::array<double, 4> Alone(int channel, double coverage) {
  std::array<double, 4> cmyk = {0, 0, 0, 0};
  cmyk[channel] = coverage;
  return cmyk;
}

}  // namespace

std::string MeasureDotShares(const PrintProfile &profile, const ValidJob &printed,
                             std::vector<double> *shares) {
  // Each channel's 256 amounts alone, printed raw as the chart was.
  Chart ramps;
  ramps.file = "the ink ramps";
  ramps.channels = 4;
  for (int channel = 0; channel < 4; ++channel) {
    for (int amount = 0; amount < 256; ++amount) {
      ChartPatch patch;
      patch.device[channel] = amount / 255.0;
      ramps.patches.push_back(patch);
    }
  }
  TargetLayout layout;
  layout.side = 32;
  layout.columns = 64;
  TargetPage page;
  std::string failure =
      page.Make(ramps, printed, layout, UncalibratedResources(), /*inkValuesWhereTaken=*/false);
  if (!failure.empty()) return failure;
  std::vector<Rgb8> colours;
  for (size_t i = 0; i < ramps.patches.size(); ++i) {
    const std::vector<uint8_t> &pixel = page.PatchPixel(i);
    colours.push_back({pixel[0], pixel[1], pixel[2]});
  }
  PatchLayout patches;
  patches.side = layout.side;
  patches.margin = 5;
  patches.perRow = layout.columns;
  // The dots alone: the profile's own response (if any) left out.
  std::string error;
  std::unique_ptr<PrintProfile> plain =
      PrintProfile::FromBytes(profile.bytes(), profile.name(), &error);
  if (!plain) return error;
  std::vector<Xyz> measured;
  failure = MeasurePatches(page.resources(), printed, *plain, colours, patches, &measured);
  if (!failure.empty()) return failure;
  const Xyz paper = plain->Colour({0, 0, 0, 0});
  shares->assign(4 * 256, 0.0);
  for (int channel = 0; channel < 4; ++channel) {
    const Xyz solid = plain->Colour(Alone(channel, 1));
    for (int amount = 0; amount < 256; ++amount) {
      const size_t i = static_cast<size_t>(channel) * 256 + amount;
      (*shares)[i] = std::clamp(ShareAlong(measured[i], paper, solid), 0.0, 1.0);
    }
  }
  return "";
}

InkResponse FitInkResponse(const PrintProfile &profile, const std::vector<double> &shares) {
  InkResponse response;
  const Xyz paper = profile.Colour({0, 0, 0, 0});
  for (int channel = 0; channel < 4; ++channel) {
    const Xyz solid = profile.Colour(Alone(channel, 1));
    // The dots' share and the printed share at each amount, both made
    // non-decreasing (the measurement of a step may lag behind).
    std::vector<double> dots(256), printed(256);
    for (int amount = 0; amount < 256; ++amount) {
      const double share = shares[static_cast<size_t>(channel) * 256 + amount];
      const double ink = ShareAlong(profile.Colour(Alone(channel, amount / 255.0)), paper, solid);
      dots[amount] = std::max(amount ? dots[amount - 1] : 0.0, std::clamp(share, 0.0, 1.0));
      printed[amount] = std::max(amount ? printed[amount - 1] : 0.0, std::clamp(ink, 0.0, 1.0));
    }
    dots[0] = printed[0] = 0;
    dots[255] = printed[255] = 1;
    std::vector<double> &curve = response.printed[channel];
    curve.resize(InkResponse::kSteps + 1);
    for (int step = 0; step <= InkResponse::kSteps; ++step) {
      const double share = static_cast<double>(step) / InkResponse::kSteps;
      // The amount whose dots cover `share`, between amounts linearly.
      int amount = 1;
      while (amount < 255 && dots[amount] < share) ++amount;
      const double span = dots[amount] - dots[amount - 1];
      const double f = span > 0 ? std::clamp((share - dots[amount - 1]) / span, 0.0, 1.0) : 1.0;
      curve[step] = printed[amount - 1] + f * (printed[amount] - printed[amount - 1]);
      if (step > 0) curve[step] = std::max(curve[step], curve[step - 1]);
    }
    curve.front() = 0;
    curve.back() = 1;
  }
  return response;
}

std::string FitMeasuredPrinter(const Measurements &measurements, const ValidJob &printed,
                               MeasuredPrinter *printer) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!FitProfile(measurements.file, &bytes, &error)) return measurements.file + ": " + error;
  std::unique_ptr<PrintProfile> profile =
      PrintProfile::FromBytes(bytes, "the profile of " + measurements.file, &error);
  if (!profile) return error;
  if (!Residuals(bytes, measurements, &printer->meanResidual, &printer->maxResidual)) {
    return measurements.file + ": Little CMS cannot use the profile fitted to it";
  }
  std::vector<double> shares;
  error = MeasureDotShares(*profile, printed, &shares);
  if (!error.empty()) return error;
  profile->SetInkResponse(FitInkResponse(*profile, shares));
  printer->profile = std::move(profile);
  return "";
}

}  // namespace vzt
