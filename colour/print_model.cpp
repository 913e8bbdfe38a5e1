/*
 * Predicts printed colour from ink coverage using a CMYK ICC profile and Little CMS. PrintProfile
 * loads and checks a profile, then converts inks to XYZ and sRGB to inks through transforms built
 * at load time. PrintModel asks the profile once for the colour of every ink set, and afterwards
 * only averages those colours by area. If the profile carries an InkResponse, the shares of the
 * sets are first shifted to the coverage that really prints. The free functions convert between
 * XYZ, Lab and sRGB, and derive how dense a light ink is against its dark one.
 */
#include "colour/print_model.h"

#include <lcms2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "base/resource_formats.h"
#include "files/read_file.h"

namespace vzt {
namespace {

// Little CMS transforms are built once and used from any thread: without a
// cache (cmsFLAGS_NOCACHE) a transform keeps no state between calls. No
// optimisation either: the colours are computed a few at a time, and the
// profile's own tables are more exact than a resampled device link.
constexpr cmsUInt32Number kExact = cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE;

// Lets a unique_ptr own a profile handle, so that every early return closes it.
struct Closer {
  void operator()(void *profile) const { cmsCloseProfile(profile); }
};
using ProfilePtr = std::unique_ptr<void, Closer>;

// Linear-light sRGB: the sRGB primaries and white with a gamma of 1.
cmsHPROFILE CreateLinearSrgb() {
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 6504);
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  // One straight curve serves all three channels, so it is freed once, after the profile has been
  // made from it.
  cmsToneCurve *linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve *curves[3] = {linear, linear, linear};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(linear);
  return profile;
}

// The transforms outlive the profiles they are made from: Little CMS needs those only while it
// creates a transform, so they may close when the constructor ends.
struct SharedTransforms {
  cmsHTRANSFORM srgbToXyz = nullptr;
  cmsHTRANSFORM xyzToLinear = nullptr;
  SharedTransforms() {
    ProfilePtr srgb(cmsCreate_sRGBProfile());
    ProfilePtr xyz(cmsCreateXYZProfile());
    ProfilePtr linear(CreateLinearSrgb());
    srgbToXyz = cmsCreateTransform(srgb.get(), TYPE_RGB_DBL, xyz.get(), TYPE_XYZ_DBL,
                                   INTENT_RELATIVE_COLORIMETRIC, kExact);
    xyzToLinear = cmsCreateTransform(xyz.get(), TYPE_XYZ_DBL, linear.get(), TYPE_RGB_DBL,
                                     INTENT_RELATIVE_COLORIMETRIC, kExact);
  }
};
const SharedTransforms &Shared() {
  static const SharedTransforms shared;
  return shared;
}

cmsCIEXYZ ToCms(const Xyz &v) {
  return {v.x, v.y, v.z};
}

// Coverages 0..1 of an sRGB colour (0..1 each) by a transform to the profile.
std::array<double, 4> SeparateBy(cmsHTRANSFORM transform, const std::array<double, 3> &srgb) {
  double in[3] = {srgb[0], srgb[1], srgb[2]};
  double out[4];
  cmsDoTransform(transform, in, out, 1);
  std::array<double, 4> cmyk;
  // Little CMS gives floating-point CMYK in percent, so 45 becomes 0.45. The clamp removes any
  // small overshoot.
  for (int i = 0; i < 4; ++i) cmyk[i] = std::clamp(out[i] / 100.0, 0.0, 1.0);
  return cmyk;
}

}  // namespace

const char *DefaultPrintProfilePath() {
  return "/usr/share/color/icc/ghostscript/default_cmyk.icc";
}

const PrintProfile *DefaultPrintProfile(std::string *error) {
  // Loading is tried once per process. The reason for a failure is kept beside the result, so
  // later callers get the same message, and a file that appears afterwards is not noticed.
  // `failure` must be declared first because the initialiser of `profile` writes to it.
  static std::string failure;
  static const std::unique_ptr<PrintProfile> profile =
      PrintProfile::Load(DefaultPrintProfilePath(), &failure);
  if (!profile) *error = failure;
  return profile.get();
}

std::shared_ptr<const PrintProfile> ChoosePrintProfile(const std::optional<std::string> &path,
                                                       std::string *error) {
  if (path) return PrintProfile::Load(*path, error);
  const PrintProfile *profile = DefaultPrintProfile(error);
  if (profile == nullptr) return nullptr;
  // The static in DefaultPrintProfile owns this profile, so the shared pointer gets a deleter that
  // does nothing. A profile from a given path is loaded anew and owned by the caller.
  return std::shared_ptr<const PrintProfile>(profile, [](const PrintProfile *) {});
}

const char *IntentName(RenderingIntent intent) {
  switch (intent) {
    case RenderingIntent::kPerceptual: return "perceptual";
    case RenderingIntent::kRelative: return "relative";
    case RenderingIntent::kSaturation: return "saturation";
  }
  // Reached only by a value outside the enumeration.
  return "relative";
}

// The name must match IntentName exactly, including case. The pointer refers to a static array, so
// it stays valid; null means an unknown name.
const RenderingIntent *IntentNamed(const std::string &name) {
  static constexpr RenderingIntent kIntents[3] = {
      RenderingIntent::kPerceptual, RenderingIntent::kRelative, RenderingIntent::kSaturation};
  for (const RenderingIntent &intent : kIntents) {
    if (name == IntentName(intent)) return &intent;
  }
  return nullptr;
}

namespace {

cmsUInt32Number LcmsIntent(RenderingIntent intent) {
  switch (intent) {
    case RenderingIntent::kPerceptual: return INTENT_PERCEPTUAL;
    case RenderingIntent::kRelative: return INTENT_RELATIVE_COLORIMETRIC;
    case RenderingIntent::kSaturation: return INTENT_SATURATION;
  }
  return INTENT_RELATIVE_COLORIMETRIC;
}

}  // namespace

// Owns the profile and all transforms made from it. The destructor's body deletes the transforms
// before the profile member closes, and it skips null entries, so a set that was only partly built
// can be dropped as it is.
struct PrintProfile::Handles {
  ProfilePtr profile;
  cmsHTRANSFORM toXyz = nullptr;
  // From sRGB by intent (RenderingIntent's order), without and with black
  // point compensation.
  cmsHTRANSFORM fromSrgb[3][2] = {};
  ~Handles() {
    if (toXyz != nullptr) cmsDeleteTransform(toXyz);
    for (auto &byIntent : fromSrgb) {
      for (cmsHTRANSFORM t : byIntent) {
        if (t != nullptr) cmsDeleteTransform(t);
      }
    }
  }
};

// Defined here because destroying the handles needs the complete Handles type.
PrintProfile::~PrintProfile() = default;

// Reads a whole profile file and turns each way of failing into a message that starts with the
// path. `role` names the file's purpose within that message, such as "print profile".
bool ReadProfileFile(const std::string &path, const char *role, std::vector<uint8_t> *bytes,
                     std::string *error) {
  // 64 MiB; a larger file is refused as not being a profile.
  constexpr uint64_t kMaxProfileBytes = 64 << 20;
  const FileRead read = ReadWholeFile(path, kMaxProfileBytes, bytes);
  switch (read.status) {
    case FileReadStatus::kRead:
      // A file that reads well but holds nothing still counts as a failure, so callers always get
      // at least one byte on success.
      if (!bytes->empty()) return true;
      *error = path + ": not an ICC profile (0 bytes)";
      return false;
    case FileReadStatus::kCannotOpen:
      *error = path + ": cannot open the " + role + " (" + read.reason + ")";
      return false;
    case FileReadStatus::kFolder: *error = path + ": a folder, not the " + role; return false;
    case FileReadStatus::kNotAFile:
      *error = path + ": " + read.reason + ", not a file; the " + role + " is read from a file";
      return false;
    case FileReadStatus::kTooLarge:
      *error = path + ": not an ICC profile (" + std::to_string(read.size) + " bytes)";
      return false;
    case FileReadStatus::kFailed: break;
  }
  *error = path + ": cannot read the " + role + " (" + read.reason + ")";
  return false;
}

std::unique_ptr<PrintProfile> PrintProfile::Load(const std::string &path, std::string *error) {
  std::vector<uint8_t> bytes;
  if (!ReadProfileFile(path, "print profile", &bytes, error)) return nullptr;
  return FromBytes(bytes, path, error);
}

// Checks run from cheap to costly: the header first, then the tables, then the transforms, and
// last whether the colours are plausible. `name` only labels messages and the result. Any failure
// returns null and releases whatever was built.
std::unique_ptr<PrintProfile> PrintProfile::FromBytes(const std::vector<uint8_t> &bytes,
                                                      const std::string &name, std::string *error) {
  auto fail = [&](const std::string &reason) -> std::unique_ptr<PrintProfile> {
    *error = name + ": " + reason;
    return nullptr;
  };
  ProfilePtr profile(
      cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
  if (!profile) return fail("not a readable ICC profile (damaged or not a profile)");
  if (cmsGetColorSpace(profile.get()) != cmsSigCmykData) {
    return fail("not a CMYK profile; the print profile must describe a CMYK printer");
  }
  if (cmsGetDeviceClass(profile.get()) != cmsSigOutputClass) {
    return fail("not an output (printer) profile");
  }
  // A profile's perceptual tables (A2B0, B2A0) serve every intent it has
  // no tables of its own for: a profile with only those is complete.
  auto supported = [&](int direction) {
    return cmsIsIntentSupported(profile.get(), INTENT_RELATIVE_COLORIMETRIC, direction) ||
           cmsIsIntentSupported(profile.get(), INTENT_PERCEPTUAL, direction);
  };
  // Both directions are needed: from inks to colour for Colour, and from colour to inks for
  // Separate.
  if (!supported(LCMS_USED_AS_INPUT) || !supported(LCMS_USED_AS_OUTPUT)) {
    return fail(
        "lacks the tables to convert colours to and from its inks (damaged or "
        "incomplete)");
  }
  auto result = std::unique_ptr<PrintProfile>(new PrintProfile);
  result->handles_ = std::make_unique<Handles>();
  Handles &h = *result->handles_;
  ProfilePtr srgb(cmsCreate_sRGBProfile());
  ProfilePtr xyz(cmsCreateXYZProfile());
  h.toXyz = cmsCreateTransform(profile.get(), TYPE_CMYK_DBL, xyz.get(), TYPE_XYZ_DBL,
                               INTENT_RELATIVE_COLORIMETRIC, kExact);
  bool complete = h.toXyz != nullptr;
  // Separate indexes this table by the intent's numeric value, so the enumeration's values must
  // stay 0 to 2 in step with it.
  for (int intent = 0; intent < 3; ++intent) {
    for (int compensated = 0; compensated < 2; ++compensated) {
      h.fromSrgb[intent][compensated] =
          cmsCreateTransform(srgb.get(), TYPE_RGB_DBL, profile.get(), TYPE_CMYK_DBL,
                             LcmsIntent(static_cast<RenderingIntent>(intent)),
                             kExact | (compensated ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0));
      complete = complete && h.fromSrgb[intent][compensated] != nullptr;
    }
  }
  if (!complete) return fail("damaged: Little CMS cannot build a transform from it");
  char text[256] = {};
  cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", text, sizeof text);
  result->desc_ = text;
  result->name_ = name;
  result->bytes_ = bytes;
  // Moved only now, since the calls above still use the local pointer.
  h.profile = std::move(profile);
  // A profile whose tables hold garbage can open and still give nonsense:
  // paper must come out white-ish and solid black much darker.
  Xyz paper = result->Colour({0, 0, 0, 0});
  Xyz black = result->Colour({0, 0, 0, 1});
  // The tests for finite values are needed because a comparison with NaN is false and would let it
  // pass. With paper at 0.9, solid black may reach at most 0.45.
  if (!std::isfinite(paper.y) || !std::isfinite(black.y) || paper.y < 0.5 ||
      black.y > 0.5 * paper.y) {
    return fail("damaged: its colours of paper and solid black make no sense");
  }
  return result;
}

Xyz PrintProfile::Colour(const std::array<double, 4> &cmyk) const {
  // Little CMS takes CMYK in percent.
  double in[4];
  for (int i = 0; i < 4; ++i) in[i] = std::clamp(cmyk[i], 0.0, 1.0) * 100.0;
  cmsCIEXYZ out;
  cmsDoTransform(handles_->toXyz, in, &out, 1);
  return {out.X, out.Y, out.Z};
}

std::array<double, 4> PrintProfile::Separate(const std::array<double, 3> &srgb,
                                             RenderingIntent intent,
                                             bool blackPointCompensation) const {
  // The colour is expected as 0..1 per channel here, unlike SrgbToXyz and SrgbToLab, which take
  // 0..255.
  return SeparateBy(handles_->fromSrgb[static_cast<int>(intent)][blackPointCompensation ? 1 : 0],
                    srgb);
}

std::array<double, 4> PrintProfile::SeparateColorimetric(const std::array<double, 3> &srgb) const {
  return Separate(srgb, RenderingIntent::kRelative, false);
}

Lab XyzToLab(const Xyz &xyz) {
  cmsCIEXYZ in = ToCms(xyz);
  cmsCIELab out;
  // The white is D50, as in LabToXyz, so the two conversions undo each other.
  cmsXYZ2Lab(cmsD50_XYZ(), &out, &in);
  return {out.L, out.a, out.b};
}

Xyz LabToXyz(const Lab &lab) {
  cmsCIELab in = {lab.l, lab.a, lab.b};
  cmsCIEXYZ out;
  cmsLab2XYZ(cmsD50_XYZ(), &out, &in);
  return {out.X, out.Y, out.Z};
}

Xyz SrgbToXyz(const std::array<double, 3> &srgb255) {
  double in[3] = {srgb255[0] / 255.0, srgb255[1] / 255.0, srgb255[2] / 255.0};
  cmsCIEXYZ out;
  cmsDoTransform(Shared().srgbToXyz, in, &out, 1);
  return {out.X, out.Y, out.Z};
}

Lab SrgbToLab(const std::array<double, 3> &srgb255) {
  return XyzToLab(SrgbToXyz(srgb255));
}

std::array<double, 3> XyzToLinearSrgb(const Xyz &xyz) {
  cmsCIEXYZ in = ToCms(xyz);
  double out[3];
  // The result is not clamped, so a colour outside sRGB may fall outside 0..1.
  cmsDoTransform(Shared().xyzToLinear, &in, out, 1);
  return {out[0], out[1], out[2]};
}

double DeltaE00(const Lab &first, const Lab &second) {
  cmsCIELab a = {first.l, first.a, first.b}, b = {second.l, second.a, second.b};
  // The three weights for lightness, chroma and hue are all 1, the formula's reference setting.
  return cmsCIE2000DeltaE(&a, &b, 1, 1, 1);
}

// True when there is nothing to correct, which lets Mean and Respond take the short way. A light
// position alone already makes it false.
bool InkResponse::Identity() const {
  for (const std::vector<double> &channel : printed) {
    if (!channel.empty()) return false;
  }
  return lightPosition == 0;
}

double InkResponse::Printed(int channel, double share) const {
  const std::vector<double> &curve = printed[channel];
  const double s = std::clamp(share, 0.0, 1.0);
  // A curve without exactly kSteps + 1 points, such as an empty one, leaves the share as it is.
  if (curve.size() != kSteps + 1) return s;
  const double at = s * kSteps;
  // The limit keeps i + 1 inside the curve. A share of 1 uses the last segment with a fraction of
  // 1 and so returns the last point.
  const int i = std::min(kSteps - 1, static_cast<int>(at));
  return curve[i] + (curve[i + 1] - curve[i]) * (at - i);
}

// The inverse of Printed, for a curve that does not fall. It finds the first segment whose end
// reaches the wanted value and interpolates within it. If kSteps were 10 and points 3 and 4 held
// 0.4 and 0.5, a wanted 0.45 would give (3 + 0.5) / 10 = 0.35.
double InkResponse::ShareOf(int channel, double wanted) const {
  const std::vector<double> &curve = printed[channel];
  const double p = std::clamp(wanted, 0.0, 1.0);
  if (curve.size() != kSteps + 1) return p;
  for (int i = 0; i < kSteps; ++i) {
    if (curve[i + 1] >= p) {
      const double span = curve[i + 1] - curve[i];
      // A flat segment can be met only at the start of the curve, as later ones begin below the
      // wanted value; there the guard avoids dividing by zero.
      return (i + (span > 0 ? (p - curve[i]) / span : 0.0)) / kSteps;
    }
  }
  // The curve never reaches the wanted value, so full coverage is the closest there is.
  return 1.0;
}

// Compares the 81 mixtures of no, half and full ink, with a tolerance of 0.01 in each Lab
// coordinate. Ink response curves play no part, because Colour does not apply them.
bool SameColours(const PrintProfile &first, const PrintProfile &second) {
  constexpr double kLevels[3] = {0, 0.5, 1};
  for (double c : kLevels)
    for (double m : kLevels)
      for (double y : kLevels)
        for (double k : kLevels) {
          const Lab a = XyzToLab(first.Colour({c, m, y, k}));
          const Lab b = XyzToLab(second.Colour({c, m, y, k}));
          if (std::fabs(a.l - b.l) > 0.01 || std::fabs(a.a - b.a) > 0.01 ||
              std::fabs(a.b - b.b) > 0.01) {
            return false;
          }
        }
  return true;
}

// For six inks, a light position held in the profile's response replaces the density passed in.
PrintModel::PrintModel(const PrintProfile &profile, int inks, double lightDensity)
    : inks_(inks),
      lightDensity_(inks == 6 && profile.inkResponse().lightPosition > 0
                        ? profile.inkResponse().lightPosition
                        : lightDensity),
      colours_(size_t{1} << inks),
      response_(profile.inkResponse()) {
  // Coverage reads inks_ and lightDensity_, so both must be set before this loop.
  for (unsigned set = 0; set < colours_.size(); ++set)
    colours_[set] = profile.Colour(Coverage(set));
}

// Turns a set of planes into the CMYK the profile understands. A single ink is black, so it goes
// to the fourth component.
std::array<double, 4> PrintModel::Coverage(unsigned set) const {
  auto on = [&](int plane) { return (set >> plane) & 1u ? 1.0 : 0.0; };
  if (inks_ == 1) return {0, 0, 0, on(0)};
  if (inks_ == 4) return {on(0), on(1), on(2), on(3)};
  // A light ink over its dark ink adds what its density lets through.
  auto mix = [&](int dark, int light) {
    // At a density of 0.3 a light dot alone gives 1 - 1 * 0.7 = 0.3, while a dark dot gives 1
    // whether or not a light one lies on it.
    return 1 - (1 - on(dark)) * (1 - lightDensity_ * on(light));
  };
  return {mix(0, 4), mix(1, 5), on(2), on(3)};
}

Xyz PrintModel::Mean(const uint64_t *countsPerSet, uint64_t dots) const {
  // Without dots there is nothing to average, so the answer is bare paper, the empty set.
  if (dots == 0) return colours_[0];
  if (!response_.Identity()) {
    // Room for the largest case, six inks with 2^6 sets. A copy is needed because ColourOfShares
    // changes the array it is given.
    double shares[64];
    for (size_t set = 0; set < colours_.size(); ++set) {
      shares[set] = static_cast<double>(countsPerSet[set]) / static_cast<double>(dots);
    }
    return ColourOfShares(shares);
  }
  Xyz sum;
  for (size_t set = 0; set < colours_.size(); ++set) {
    const double n = static_cast<double>(countsPerSet[set]);
    sum.x += n * colours_[set].x;
    sum.y += n * colours_[set].y;
    sum.z += n * colours_[set].z;
  }
  // Dividing once at the end gives the area average, provided the counts add up to `dots`.
  const double d = static_cast<double>(dots);
  return {sum.x / d, sum.y / d, sum.z / d};
}

int PrintModel::ChannelOfPlane(int plane) const {
  // A one-ink job's plane 0 uses the response curve of black. With six inks, planes 4 and 5 index
  // curves of their own.
  return inks_ == 1 ? 3 : plane;
}

// Moves area between sets in place, one ink at a time, until each ink covers what its response
// curve says. Each move goes between a set and the same set with or without that ink, so the total
// area and the coverage of every other ink stay unchanged.
void PrintModel::Respond(double *shares) const {
  if (response_.Identity()) return;
  const unsigned sets = static_cast<unsigned>(colours_.size());
  for (int plane = 0; plane < inks_; ++plane) {
    const unsigned bit = 1u << plane;
    double covered = 0;
    for (unsigned set = 0; set < sets; ++set) {
      if (set & bit) covered += shares[set];
    }
    const double printed = response_.Printed(ChannelOfPlane(plane), covered);
    if (printed >= covered) {
      // The dots spread into `moved` of the area without them, alike
      // whatever lies there.
      const double moved = covered < 1 ? (printed - covered) / (1 - covered) : 0;
      for (unsigned set = 0; set < sets; ++set) {
        if (set & bit) continue;
        // Add before subtracting: both lines need the share as it was.
        shares[set | bit] += moved * shares[set];
        shares[set] -= moved * shares[set];
      }
    } else {
      // The opposite case: 0.5 covered but 0.4 printed gives lost = 0.2, so a fifth of each set
      // with the ink goes to the set without it.
      const double lost = (covered - printed) / covered;
      for (unsigned set = 0; set < sets; ++set) {
        if (!(set & bit)) continue;
        shares[set & ~bit] += lost * shares[set];
        shares[set] -= lost * shares[set];
      }
    }
  }
}

Xyz PrintModel::ColourOfShares(double *shares) const {
  // This overwrites the caller's shares, so they must not be passed in a second time. The array
  // needs one entry per ink set.
  Respond(shares);
  Xyz sum;
  for (size_t set = 0; set < colours_.size(); ++set) {
    sum.x += shares[set] * colours_[set].x;
    sum.y += shares[set] * colours_[set].y;
    sum.z += shares[set] * colours_[set].z;
  }
  return sum;
}

double LightDensity(int nodeSize, int lightDotPercent, int darkDotPercent) {
  // A density of 1 means no lightening. It is the answer without light inks, for a dark percentage
  // that cannot be used, and where the ratio would exceed 1.
  if (nodeSize != 6 || darkDotPercent <= 0 || lightDotPercent < darkDotPercent) return 1.0;
  // The light ink needs more dots for the same tone: 30 percent dark against 100 percent light
  // gives 0.3.
  return static_cast<double>(darkDotPercent) / lightDotPercent;
}

double LightDensityOfLut(const std::vector<uint8_t> &lut) {
  vz::LutHeader header;
  // A table whose header cannot be decoded is treated as having no light inks.
  if (!vz::DecodeLutHeader(vz::ByteView{lut.data(), lut.size()}, &header)) return 1.0;
  const vz::LutFields &fields = header.fields;
  return LightDensity(fields.nodeSize, fields.lightDotPercent, fields.darkDotPercent);
}

}  // namespace vzt
