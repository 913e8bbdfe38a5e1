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
bool FitProfile(const std::string &measurementFile, FitQuality quality,
                std::vector<uint8_t> *profile, std::string *error) {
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
  // an offset print is a sixth of a dE, in a quarter of a minute.
  const char *level = quality == FitQuality::kLow    ? "-ql"
                      : quality == FitQuality::kHigh ? "-qh"
                                                     : "-qm";
  if (!RunProgram({kProfileFitter, level, "-D", "measured printer", "measured"}, folder.path(),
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

std::array<double, 4> Alone(int channel, double coverage) {
  std::array<double, 4> cmyk = {0, 0, 0, 0};
  cmyk[channel] = coverage;
  return cmyk;
}

}  // namespace

double ShareAlong(const Xyz &colour, const Xyz &paper, const Xyz &solid) {
  const double dx = solid.x - paper.x, dy = solid.y - paper.y, dz = solid.z - paper.z;
  const double length = dx * dx + dy * dy + dz * dz;
  if (length <= 0) return 0;
  return ((colour.x - paper.x) * dx + (colour.y - paper.y) * dy + (colour.z - paper.z) * dz) /
         length;
}

std::string MeasureDotShares(const ValidJob &printed, const CalibrationParameters &parameters,
                             std::vector<double> *shares) {
  // Each channel's 256 values alone, printed raw as the chart was.
  Chart ramps;
  ramps.file = "the ink ramps";
  ramps.channels = 4;
  for (int channel = 0; channel < 4; ++channel) {
    for (int value = 0; value < 256; ++value) {
      ChartPatch patch;
      patch.device[channel] = value / 255.0;
      ramps.patches.push_back(patch);
    }
  }
  TargetLayout layout;
  layout.side = 32;
  layout.columns = 64;
  TargetPage page;
  std::string failure = page.Make(ramps, printed, parameters, layout, UncalibratedResources(),
                                  /*inkValuesWhereTaken=*/false);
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
  return MeasurePlaneShares(page.resources(), printed, colours, patches, shares);
}

namespace {

// A point of an ink's response: the share its dots cover, and the share
// the tint prints as.
struct ResponsePoint {
  double dots, printed;
};

// The dots' share of `plane` along the ramp of `channel`, by value.
std::vector<double> SharesAlong(const std::vector<double> &shares, int inks, int channel,
                                int plane) {
  std::vector<double> along(256);
  for (int value = 0; value < 256; ++value) {
    along[value] = shares[(static_cast<size_t>(channel) * 256 + value) * inks + plane];
  }
  return along;
}

// The points of each measured patch of `channel` alone, from the
// measurements' own paper and solid of it; empty when the chart has no
// solid or fewer than kMinRampSteps tints of the ink alone.
std::vector<ResponsePoint> MeasuredPoints(const Measurements &measurements, int channel,
                                          const std::vector<double> &dotShare) {
  Xyz paper, solid;
  int papers = 0, solids = 0;
  std::vector<const MeasuredPatch *> tints;
  for (const MeasuredPatch &patch : measurements.patches) {
    bool alone = true;
    for (int c = 0; c < 4; ++c) alone = alone && (c == channel || patch.cmyk[c] == 0);
    if (!alone) continue;
    const double amount = patch.cmyk[channel];
    Xyz *sum = amount == 0 ? &paper : amount == 1 ? &solid : nullptr;
    if (sum == nullptr) {
      tints.push_back(&patch);
      continue;
    }
    sum->x += patch.xyz.x;
    sum->y += patch.xyz.y;
    sum->z += patch.xyz.z;
    ++(amount == 0 ? papers : solids);
  }
  if (papers == 0 || solids == 0 || tints.size() < kMinRampSteps) return {};
  paper = {paper.x / papers, paper.y / papers, paper.z / papers};
  solid = {solid.x / solids, solid.y / solids, solid.z / solids};
  std::vector<ResponsePoint> points = {{0, 0}, {1, 1}};
  for (const MeasuredPatch *tint : tints) {
    const int amount = static_cast<int>(std::lround(tint->cmyk[channel] * 255));
    points.push_back({dotShare[amount], std::clamp(ShareAlong(tint->xyz, paper, solid), 0.0, 1.0)});
  }
  return points;
}

// The points of `channel` by the profile at the values `first` to `last`
// of its ramp, where the ink lies over `under` (the colour at `first`) and
// prints `over` at full coverage (the colour at `last`).
std::vector<ResponsePoint> ProfilePoints(const PrintProfile &profile, int channel, int first,
                                         int last, const std::vector<double> &dotShare) {
  const Xyz under = profile.Colour(Alone(channel, first / 255.0));
  const Xyz over = profile.Colour(Alone(channel, last / 255.0));
  std::vector<ResponsePoint> points = {{0, 0}, {1, 1}};
  for (int value = first + 1; value < last; ++value) {
    const Xyz tint = profile.Colour(Alone(channel, value / 255.0));
    points.push_back({dotShare[value], std::clamp(ShareAlong(tint, under, over), 0.0, 1.0)});
  }
  return points;
}

// The response curve through `points`, linear between them, in the order
// of their dot shares, made to rise (a step whose measurement lags behind
// the one before it takes that one's value).
std::vector<double> CurveThrough(std::vector<ResponsePoint> points) {
  std::stable_sort(points.begin(), points.end(),
                   [](const ResponsePoint &a, const ResponsePoint &b) { return a.dots < b.dots; });
  for (size_t i = 1; i < points.size(); ++i) {
    points[i].printed = std::max(points[i].printed, points[i - 1].printed);
  }
  std::vector<double> curve(InkResponse::kSteps + 1);
  size_t above = 1;
  for (int step = 0; step <= InkResponse::kSteps; ++step) {
    const double share = static_cast<double>(step) / InkResponse::kSteps;
    while (above + 1 < points.size() && points[above].dots < share) ++above;
    const ResponsePoint &low = points[above - 1], &high = points[above];
    const double span = high.dots - low.dots;
    const double f = span > 0 ? std::clamp((share - low.dots) / span, 0.0, 1.0) : 1.0;
    curve[step] = low.printed + f * (high.printed - low.printed);
    if (step > 0) curve[step] = std::max(curve[step], curve[step - 1]);
  }
  curve.front() = 0;
  curve.back() = 1;
  return curve;
}

}  // namespace

InkResponse FitInkResponse(const PrintProfile &profile, const Measurements &measurements, int inks,
                           const std::vector<double> &shares) {
  InkResponse response;
  for (int channel = 0; channel < 4; ++channel) {
    const std::vector<double> dotShare = SharesAlong(shares, inks, channel, channel);
    if (inks == 6 && channel < 2) {
      // The light ink over paper up to the top of its ramp, then the dark
      // ink over the light one.
      const int top = static_cast<int>(std::lround(SixInkLightPosition() * 255));
      const std::vector<double> lightShare = SharesAlong(shares, inks, channel, channel + 4);
      response.printed[channel + 4] =
          CurveThrough(ProfilePoints(profile, channel, 0, top, lightShare));
      response.printed[channel] = CurveThrough(ProfilePoints(profile, channel, top, 255, dotShare));
      continue;
    }
    std::vector<ResponsePoint> points = MeasuredPoints(measurements, channel, dotShare);
    if (points.empty()) points = ProfilePoints(profile, channel, 0, 255, dotShare);
    response.printed[channel] = CurveThrough(points);
  }
  if (inks == 6) response.lightPosition = SixInkLightPosition();
  return response;
}

std::string FitMeasuredPrinter(const Measurements &measurements, const ValidJob &printed,
                               const CalibrationParameters &parameters, FitQuality quality,
                               MeasuredPrinter *printer) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!FitProfile(measurements.file, quality, &bytes, &error)) {
    return measurements.file + ": " + error;
  }
  std::unique_ptr<PrintProfile> profile =
      PrintProfile::FromBytes(bytes, "the profile of " + measurements.file, &error);
  if (!profile) return error;
  if (!Residuals(bytes, measurements, &printer->meanResidual, &printer->maxResidual)) {
    return measurements.file + ": Little CMS cannot use the profile fitted to it";
  }
  std::vector<double> shares;
  error = MeasureDotShares(printed, parameters, &shares);
  if (!error.empty()) return error;
  profile->SetInkResponse(FitInkResponse(*profile, measurements, printed.options.inks, shares));
  printer->profile = std::move(profile);
  return "";
}

}  // namespace vzt
