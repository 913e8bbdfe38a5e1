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
  // each), relative colorimetric with black point compensation, or
  // perceptual. Its Colour() is where the profile maps the sRGB colour.
  std::array<double, 4> Separate(const std::array<double, 3> &srgb, bool perceptual) const;
  // The same, relative colorimetric without black point compensation: the
  // colour itself where the printer reaches it, the nearest it reaches
  // elsewhere.
  std::array<double, 4> SeparateColorimetric(const std::array<double, 3> &srgb) const;

  const std::string &name() const { return name_; }         // file it came from
  const std::string &description() const { return desc_; }  // the profile's own
  const std::vector<uint8_t> &bytes() const { return bytes_; }

 private:
  PrintProfile() = default;
  struct Handles;
  std::unique_ptr<Handles> handles_;
  std::string name_, desc_;
  std::vector<uint8_t> bytes_;
};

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
// masks over the planes in plane order (bit k: plane k has a dot).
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

 private:
  int inks_;
  double lightDensity_;
  std::vector<Xyz> colours_;
};

// Light-ink density stated by a six-ink look-up table resource: its dark dot
// percentage over its light one (100 / 300: a third); 1 for other tables.
double LightDensityOfLut(const std::vector<uint8_t> &lut);
// The same from a table's node size and percentages.
double LightDensity(int nodeSize, int lightDotPercent, int darkDotPercent);

}  // namespace vzt
