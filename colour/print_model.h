// The print model: what colour a printed area has. Every dot position
// carries a set of inks; the colour of each set comes from a CMYK output ICC
// profile (the profile's colour of those inks printed solid, relative
// colorimetric, so bare paper is white), and an area's colour is the mean of
// its dots' colours in linear light (CIE XYZ). A light ink prints as its dark
// ink at the density its look-up table states (dark over light dot
// percentage).
//
// The model is fixed by the profile and the resources; the look-up tables
// are what gets calibrated against it. Used by the simulated print
// (preview.png), the calibration of the default tables and the colour check.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vzt {

struct Xyz {
  double x = 0, y = 0, z = 0;  // D50, paper white has y = 1
};
struct Lab {
  double l = 0, a = 0, b = 0;
};

// The profile of the Debian package libgs-common; the default print profile.
const char *DefaultPrintProfilePath();

class PrintProfile;

// How colours outside what the printer reaches are brought into it.
enum class RenderingIntent { kPerceptual, kRelative, kSaturation };
// "perceptual", "relative", "saturation" (the names options take).
const char *IntentName(RenderingIntent intent);
// nullptr when no intent has the name.
const RenderingIntent *IntentNamed(const std::string &name);

// How a printer's dots print against the share of the area they cover, by
// ink (cyan, magenta, yellow, black, light cyan, light magenta): a dot
// spreads (or shrinks) as the ink wets the paper, so that a tint whose dots
// cover a share s of the area prints as that ink's solid over Printed(s) of
// it. Sampled at kSteps + 1 shares from 0 to 1, rising, from 0 to 1; an ink
// without samples prints as its share (the default printer, and every
// profile made elsewhere).
struct InkResponse {
  static constexpr int kSteps = 32;
  std::array<std::vector<double>, 6> printed;
  // 0: the profile's cyan and magenta are the dark inks' coverages, and a
  // light ink prints as its dark ink at its table's density. Else the
  // profile is of a six-ink printer measured through its light and dark
  // ramps (SixInkRampAmounts), and a light ink alone prints as the profile's
  // cyan or magenta at this position of the ramp.
  double lightPosition = 0;

  bool Identity() const;
  double Printed(int channel, double share) const;
  // The share that prints as `printed` (Printed's inverse).
  double ShareOf(int channel, double printed) const;
};

// Reads an ICC profile file of at most 64 MB whole; `role` names it in the
// message ("print profile", "input profile"). False with the reason in
// `error` when it cannot be read.
bool ReadProfileFile(const std::string &path, const char *role, std::vector<uint8_t> *bytes,
                     std::string *error);

// The default profile, loaded once per process; nullptr with the reason in
// `error` when it cannot be used.
const PrintProfile *DefaultPrintProfile(std::string *error);

// The print profile of a job: the file `path` names, or the default one
// (shared, never freed) without a path. Every caller that lets its user
// pick the profile resolves the choice here, once per run. nullptr with the
// reason in `error` when it cannot be used.
std::shared_ptr<const PrintProfile> ChoosePrintProfile(const std::optional<std::string> &path,
                                                       std::string *error);

// A CMYK output profile opened with Little CMS.
class PrintProfile {
 public:
  // Loads `path`; nullptr with the reason in `error` (naming the file) when
  // it is missing, unreadable, damaged, not CMYK or not an output profile.
  static std::unique_ptr<PrintProfile> Load(const std::string &path, std::string *error);
  // The same from bytes in memory (`name` only for messages).
  static std::unique_ptr<PrintProfile> FromBytes(const std::vector<uint8_t> &bytes,
                                                 const std::string &name, std::string *error);
  ~PrintProfile();
  PrintProfile(const PrintProfile &) = delete;
  PrintProfile &operator=(const PrintProfile &) = delete;

  // Colour of coverages c, m, y, k (0..1) by the profile, relative
  // colorimetric.
  Xyz Colour(const std::array<double, 4> &cmyk) const;
  // The profile's own separation (coverages 0..1) of an sRGB colour (0..1
  // each) by a rendering intent, with or without black point compensation.
  // Its Colour() is where the profile maps the sRGB colour.
  std::array<double, 4> Separate(const std::array<double, 3> &srgb, RenderingIntent intent,
                                 bool blackPointCompensation) const;
  // The same, relative colorimetric without black point compensation: the
  // colour itself where the printer reaches it, the nearest it reaches
  // elsewhere.
  std::array<double, 4> SeparateColorimetric(const std::array<double, 3> &srgb) const;

  const std::string &name() const { return name_; }         // file it came from
  const std::string &description() const { return desc_; }  // the profile's own
  const std::vector<uint8_t> &bytes() const { return bytes_; }

  // The printer's dot response the print model applies (identity unless
  // set: the profile alone says nothing of how the dots spread).
  const InkResponse &inkResponse() const { return response_; }
  void SetInkResponse(const InkResponse &response) { response_ = response; }

 private:
  PrintProfile() = default;
  struct Handles;
  std::unique_ptr<Handles> handles_;
  std::string name_, desc_;
  std::vector<uint8_t> bytes_;
  InkResponse response_;
};

// Whether two profiles give the same colours to the same inks (within a
// hundredth of a CIELAB unit over a grid of ink amounts): the same printer,
// whatever their headers (dates, identifiers) say.
bool SameColours(const PrintProfile &first, const PrintProfile &second);

// Colour conversions through Little CMS (D50, sRGB relative colorimetric).
Lab XyzToLab(const Xyz &xyz);
Xyz LabToXyz(const Lab &lab);
// An sRGB colour (0..255 per channel) as CIE XYZ/Lab, its white at y = 1.
Xyz SrgbToXyz(const std::array<double, 3> &srgb255);
Lab SrgbToLab(const std::array<double, 3> &srgb255);
// Linear-light sRGB (unclipped) of a colour.
std::array<double, 3> XyzToLinearSrgb(const Xyz &xyz);
double DeltaE00(const Lab &first, const Lab &second);

// The colour of every set of inks of a job with 1, 4 or 6 inks. Sets are bit
// masks over the planes in plane order (bit k: plane k has a dot). An area's
// shares of the sets go through the profile's ink response first: each
// plane's dots take the extra share their ink spreads into from the area
// its dots leave, whatever inks lie there.
class PrintModel {
 public:
  // `lightDensity`: how much of its dark ink a light ink carries (six inks).
  PrintModel(const PrintProfile &profile, int inks, double lightDensity);
  int inks() const { return inks_; }
  const Xyz &Colour(unsigned set) const { return colours_[set]; }
  // The coverages of c, m, y, k a set stands for.
  std::array<double, 4> Coverage(unsigned set) const;
  // Mean colour of an area from how many dots of each set it holds.
  Xyz Mean(const uint64_t *countsPerSet, uint64_t dots) const;
  // The same from the sets' shares of the area (summing to 1), which the
  // ink response may change.
  Xyz ColourOfShares(double *shares) const;

 private:
  // The profile channel of plane `plane`: cyan, magenta, yellow, black.
  int ChannelOfPlane(int plane) const;
  void Respond(double *shares) const;

  int inks_;
  double lightDensity_;
  std::vector<Xyz> colours_;
  InkResponse response_;
};

// Light-ink density stated by a six-ink look-up table resource: its dark dot
// percentage over its light one (100 / 300: a third); 1 for other tables.
double LightDensityOfLut(const std::vector<uint8_t> &lut);
// The same from a table's node size and percentages.
double LightDensity(int nodeSize, int lightDotPercent, int darkDotPercent);

}  // namespace vzt
