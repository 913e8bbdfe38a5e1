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

struct Closer {
  void operator()(void *profile) const { cmsCloseProfile(profile); }
};
using ProfilePtr = std::unique_ptr<void, Closer>;

// Linear-light sRGB: the sRGB primaries and white with a gamma of 1.
cmsHPROFILE CreateLinearSrgb() {
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 6504);
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve *linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve *curves[3] = {linear, linear, linear};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(linear);
  return profile;
}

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
  for (int i = 0; i < 4; ++i) cmyk[i] = std::clamp(out[i] / 100.0, 0.0, 1.0);
  return cmyk;
}

}  // namespace

const char *DefaultPrintProfilePath() {
  return "/usr/share/color/icc/ghostscript/default_cmyk.icc";
}

const PrintProfile *DefaultPrintProfile(std::string *error) {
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
  return std::shared_ptr<const PrintProfile>(profile, [](const PrintProfile *) {});
}

struct PrintProfile::Handles {
  ProfilePtr profile;
  cmsHTRANSFORM toXyz = nullptr;
  cmsHTRANSFORM fromSrgb = nullptr;
  cmsHTRANSFORM fromSrgbPerceptual = nullptr;
  cmsHTRANSFORM fromSrgbColorimetric = nullptr;
  ~Handles() {
    for (cmsHTRANSFORM t : {toXyz, fromSrgb, fromSrgbPerceptual, fromSrgbColorimetric}) {
      if (t != nullptr) cmsDeleteTransform(t);
    }
  }
};

PrintProfile::~PrintProfile() = default;

bool ReadProfileFile(const std::string &path, const char *role, std::vector<uint8_t> *bytes,
                     std::string *error) {
  constexpr uint64_t kMaxProfileBytes = 64 << 20;
  const FileRead read = ReadWholeFile(path, kMaxProfileBytes, bytes);
  switch (read.status) {
    case FileReadStatus::kRead:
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
  h.fromSrgb =
      cmsCreateTransform(srgb.get(), TYPE_RGB_DBL, profile.get(), TYPE_CMYK_DBL,
                         INTENT_RELATIVE_COLORIMETRIC, kExact | cmsFLAGS_BLACKPOINTCOMPENSATION);
  h.fromSrgbPerceptual = cmsCreateTransform(srgb.get(), TYPE_RGB_DBL, profile.get(), TYPE_CMYK_DBL,
                                            INTENT_PERCEPTUAL, kExact);
  h.fromSrgbColorimetric = cmsCreateTransform(srgb.get(), TYPE_RGB_DBL, profile.get(),
                                              TYPE_CMYK_DBL, INTENT_RELATIVE_COLORIMETRIC, kExact);
  if (h.toXyz == nullptr || h.fromSrgb == nullptr || h.fromSrgbPerceptual == nullptr ||
      h.fromSrgbColorimetric == nullptr) {
    return fail("damaged: Little CMS cannot build a transform from it");
  }
  char text[256] = {};
  cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", text, sizeof text);
  result->desc_ = text;
  result->name_ = name;
  result->bytes_ = bytes;
  h.profile = std::move(profile);
  // A profile whose tables hold garbage can open and still give nonsense:
  // paper must come out white-ish and solid black much darker.
  Xyz paper = result->Colour({0, 0, 0, 0});
  Xyz black = result->Colour({0, 0, 0, 1});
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
                                             bool perceptual) const {
  return SeparateBy(perceptual ? handles_->fromSrgbPerceptual : handles_->fromSrgb, srgb);
}

std::array<double, 4> PrintProfile::SeparateColorimetric(const std::array<double, 3> &srgb) const {
  return SeparateBy(handles_->fromSrgbColorimetric, srgb);
}

Lab XyzToLab(const Xyz &xyz) {
  cmsCIEXYZ in = ToCms(xyz);
  cmsCIELab out;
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
  cmsDoTransform(Shared().xyzToLinear, &in, out, 1);
  return {out[0], out[1], out[2]};
}

double DeltaE00(const Lab &first, const Lab &second) {
  cmsCIELab a = {first.l, first.a, first.b}, b = {second.l, second.a, second.b};
  return cmsCIE2000DeltaE(&a, &b, 1, 1, 1);
}

PrintModel::PrintModel(const PrintProfile &profile, int inks, double lightDensity)
    : inks_(inks), lightDensity_(lightDensity), colours_(size_t{1} << inks) {
  for (unsigned set = 0; set < colours_.size(); ++set)
    colours_[set] = profile.Colour(Coverage(set));
}

std::array<double, 4> PrintModel::Coverage(unsigned set) const {
  auto on = [&](int plane) { return (set >> plane) & 1u ? 1.0 : 0.0; };
  if (inks_ == 1) return {0, 0, 0, on(0)};
  if (inks_ == 4) return {on(0), on(1), on(2), on(3)};
  // A light ink over its dark ink adds what its density lets through.
  auto mix = [&](int dark, int light) {
    return 1 - (1 - on(dark)) * (1 - lightDensity_ * on(light));
  };
  return {mix(0, 4), mix(1, 5), on(2), on(3)};
}

Xyz PrintModel::Mean(const uint64_t *countsPerSet, uint64_t dots) const {
  Xyz sum;
  if (dots == 0) return colours_[0];
  for (size_t set = 0; set < colours_.size(); ++set) {
    const double n = static_cast<double>(countsPerSet[set]);
    sum.x += n * colours_[set].x;
    sum.y += n * colours_[set].y;
    sum.z += n * colours_[set].z;
  }
  const double d = static_cast<double>(dots);
  return {sum.x / d, sum.y / d, sum.z / d};
}

double LightDensity(int nodeSize, int lightDotPercent, int darkDotPercent) {
  if (nodeSize != 6 || darkDotPercent <= 0 || lightDotPercent < darkDotPercent) return 1.0;
  return static_cast<double>(darkDotPercent) / lightDotPercent;
}

double LightDensityOfLut(const std::vector<uint8_t> &lut) {
  vz::LutHeader header;
  if (!vz::DecodeLutHeader(vz::ByteView{lut.data(), lut.size()}, &header)) return 1.0;
  const vz::LutFields &fields = header.fields;
  return LightDensity(fields.nodeSize, fields.lightDotPercent, fields.darkDotPercent);
}

}  // namespace vzt
