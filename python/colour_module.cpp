// The print model in Python: print profiles, the colour check exactly as
// the tool's check-colour runs it (the same function, so the same numbers),
// and a grey ramp measured through the real kernels.
#include <lcms2.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "colour/colour_check.h"
#include "colour/grain.h"
#include "colour/print_measure.h"
#include "colour/print_model.h"
#include "driver/job_rules.h"
#include "module_parts.h"

namespace py = pybind11;

namespace virudozi_python {
namespace {

// What Python holds as a PrintProfile. Copies share one immutable profile, which lives until the
// last of them is gone.
struct Profile {
  std::shared_ptr<const vzt::PrintProfile> profile;
};

Profile LoadProfile(const std::filesystem::path &file) {
  const std::string path = file.string();
  std::string error;
  std::unique_ptr<vzt::PrintProfile> profile;
  {
    // Other Python threads run during the load, which is given only C++ values. The block ends
    // before RaiseFileError, because raising a Python error needs the GIL back.
    py::gil_scoped_release release;
    profile = vzt::PrintProfile::Load(path, &error);
  }
  if (!profile) RaiseFileError(path, error);
  return Profile{std::move(profile)};
}

// Asks for a profile with std::nullopt, that is, with no choice made by the caller. A failure is
// reported under the default profile's path, since there is no path argument to name.
Profile DefaultProfile() {
  std::string error;
  std::shared_ptr<const vzt::PrintProfile> profile;
  {
    py::gil_scoped_release release;
    profile = vzt::ChoosePrintProfile(std::nullopt, &error);
  }
  if (!profile) RaiseFileError(vzt::DefaultPrintProfilePath(), error);
  return Profile{std::move(profile)};
}

// Turns the three job keywords these functions offer into a ValidJob. The remaining arguments of
// JobOfKeywords are fixed at 0 and six zeros, so Python callers cannot set them here.
vzt::ValidJob MakeJob(int inks, const std::string &method, std::pair<int, int> resolution) {
  return JobOfKeywords(inks, method, resolution, 0, std::vector<int>(6, 0));
}

// CIELAB (D50) as 8-bit sRGB for showing a colour on a screen, relative
// colorimetric, clipped to the sRGB gamut.
class LabToSrgb {
 public:
  // Builds the transform once, so that one object can convert many colours. The Lab profile made
  // with nullptr has the D50 white point.
  LabToSrgb() {
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Without Little CMS's one-pixel cache, a conversion changes nothing in the transform, which
    // suits the const call operator.
    transform_ = cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_8,
                                    INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    // The transform does not need the profiles once it is made. Closing them before the test below
    // also frees them when the constructor throws, as the destructor does not run then.
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    if (transform_ == nullptr) throw std::runtime_error("cannot make the Lab to sRGB transform");
  }
  ~LabToSrgb() { cmsDeleteTransform(transform_); }
  // A copy would hold the same handle, and both destructors would delete it.
  LabToSrgb(const LabToSrgb &) = delete;
  LabToSrgb &operator=(const LabToSrgb &) = delete;

  std::array<int, 3> operator()(const vzt::Lab &lab) const {
    // The buffers have to match the formats given to cmsCreateTransform: three doubles for
    // TYPE_Lab_DBL and three bytes for TYPE_RGB_8. The last argument of cmsDoTransform counts
    // pixels, not bytes.
    cmsCIELab in = {lab.l, lab.a, lab.b};
    uint8_t out[3];
    cmsDoTransform(transform_, &in, out, 1);
    return {out[0], out[1], out[2]};
  }

 private:
  cmsHTRANSFORM transform_ = nullptr;
};

py::tuple LabTuple(const vzt::Lab &lab) {
  return py::make_tuple(lab.l, lab.a, lab.b);
}

// One patch as a Python dict, with its reference and printed colours both as Lab tuples and as
// sRGB for display. It creates Python objects, so the GIL must be held.
py::dict PatchDict(const vzt::CheckPatch &p, const LabToSrgb &toSrgb) {
  py::dict d;
  d["name"] = p.name;
  d["input"] = py::make_tuple(p.input[0], p.input[1], p.input[2]);
  d["reference"] = LabTuple(p.reference);
  d["printed"] = LabTuple(p.printed);
  d["delta_e"] = p.deltaE;
  d["gamut_distance"] = p.gamutDistance;
  d["round_trip"] = LabTuple(p.roundTrip);
  d["round_trip_delta_e"] = p.roundTripDeltaE;
  d["reference_srgb"] = toSrgb(p.reference);
  d["printed_srgb"] = toSrgb(p.printed);
  return d;
}

py::dict ColourCheck(int inks, const std::string &method, std::pair<int, int> resolution,
                     const py::object &resources, const Profile &profile,
                     const ResourcesOf &resourcesOf) {
  const vzt::ValidJob job = MakeJob(inks, method, resolution);
  // Has to come before the GIL is released, since it is handed a Python object. The shared pointer
  // keeps the resources alive while the check runs and other Python threads may drop theirs.
  std::shared_ptr<const vzt::ResourceSet> set = resourcesOf(resources);
  vzt::ColourCheck check;
  std::string failure;
  {
    // The check writes only to the local `check` and returns its failure as text. The Python
    // results are built from it after this block, when the GIL is held again.
    py::gil_scoped_release release;
    failure = vzt::RunColourCheck(*set, job, *profile.profile, &check);
  }
  if (!failure.empty()) throw std::runtime_error(failure);
  // One transform serves the patches of both lists, as making it costs far more than a conversion.
  const LabToSrgb toSrgb;
  py::list chart, ramp;
  for (const vzt::CheckPatch &p : check.chart) chart.append(PatchDict(p, toSrgb));
  for (const vzt::CheckPatch &p : check.ramp) ramp.append(PatchDict(p, toSrgb));
  py::dict result;
  result["chart"] = chart;
  result["ramp"] = ramp;
  result["mean_delta_e"] = check.meanDeltaE;
  result["mean_round_trip_delta_e"] = check.meanRoundTripDeltaE;
  result["mean_ramp_delta_l"] = check.meanRampDeltaL;
  result["max_ramp_delta_l"] = check.maxRampDeltaL;
  result["grey50_l"] = check.grey50L;
  result["grey50_want"] = check.grey50Want;
  // These two come from the vzt formatting functions rather than from the dict's values, so the
  // text is not laid out a second time here.
  result["summary_row"] = vzt::CheckSummaryRow(job.options, check);
  result["patch_table"] = vzt::CheckPatchTable(check);
  return result;
}

// Grey levels printed as patches (one halftoned chart, `side` dots a patch,
// `margin` left out around each) and measured: printed L*, a*, b*; and the
// lightness each should print at, with black point compensation (to the
// black the job's inks print by the profile) and without (the input's own).
py::dict MeasureGreys(const std::vector<int> &levels, int inks, const std::string &method,
                      std::pair<int, int> resolution, const py::object &resources,
                      const Profile &profile, uint32_t side, uint32_t margin,
                      const ResourcesOf &resourcesOf) {
  const vzt::ValidJob job = MakeJob(inks, method, resolution);
  if (levels.empty()) throw py::value_error("no grey levels");
  if (side < 1 || side > 4096 || 2 * margin >= side) {
    throw py::value_error("patches of " + std::to_string(side) + " dots with a margin of " +
                          std::to_string(margin) + " leave nothing to measure");
  }
  std::vector<vzt::Rgb8> colours;
  for (int v : levels) {
    // Tested before the cast to uint8_t, which would wrap 256 to 0 and measure black in place of
    // an error.
    if (v < 0 || v > 255) throw py::value_error("grey levels must be 0..255");
    const auto g = static_cast<uint8_t>(v);
    // Equal red, green and blue make the level a neutral sRGB grey.
    colours.push_back({g, g, g});
  }
  vzt::PatchLayout layout;
  layout.side = side;
  layout.margin = margin;
  // Keeps a chart row within 16384 dots: patches of 100 dots go 163 to a row, 16300 dots wide. The
  // test above has ruled out a side of 0, so the division is defined.
  layout.perRow = std::max<uint32_t>(1, 16384 / side);
  std::shared_ptr<const vzt::ResourceSet> set = resourcesOf(resources);
  std::vector<vzt::Xyz> measured;
  std::string failure;
  {
    py::gil_scoped_release release;
    failure = vzt::MeasurePatches(*set, job, *profile.profile, colours, layout, &measured);
  }
  if (!failure.empty()) throw std::runtime_error(failure);
  // Depends on the profile and the number of inks but not on the level, so it is worked out once
  // for the whole list.
  const double blackY = vzt::CompensatedBlackY(*profile.profile, inks);
  py::list printed, compensated, plain;
  // The three lists run in step with `levels`. `measured` is read with the index of `colours`, so
  // it must hold one value per colour in the same order.
  for (size_t i = 0; i < colours.size(); ++i) {
    // The multiplication only turns bytes into doubles; the values stay on the 0..255 scale, so
    // level 128 goes in as 128.0.
    const std::array<double, 3> srgb = {1.0 * colours[i][0], 1.0 * colours[i][1],
                                        1.0 * colours[i][2]};
    printed.append(LabTuple(vzt::XyzToLab(measured[i])));
    // Both target lightnesses start from the same input colour. This one also takes the black's
    // luminance into account, while the next is the plain L* of the input.
    compensated.append(vzt::CompensatedLightness(vzt::SrgbToXyz(srgb).y, blackY));
    plain.append(vzt::SrgbToLab(srgb).l);
  }
  py::dict result;
  result["printed"] = printed;
  result["compensated_l"] = compensated;
  result["input_l"] = plain;
  return result;
}

// The grain of flat tints (check-colour --grain's measure): for each sRGB
// colour its L* rms after the lightness blur and its a*, b* rms after the
// colour blur, on tints of `side` dots.
py::list TintGrain(const std::vector<std::array<int, 3>> &colours, int inks,
                   const std::string &method, std::pair<int, int> resolution,
                   const py::object &resources, const Profile &profile, uint32_t side,
                   const ResourcesOf &resourcesOf) {
  const vzt::ValidJob job = MakeJob(inks, method, resolution);
  std::vector<vzt::Rgb8> tints;
  for (const std::array<int, 3> &c : colours) {
    // The smallest and largest channel decide for all three: (0, 128, 256) fails on its largest.
    // This must precede the casts below, which would wrap such values.
    if (std::min({c[0], c[1], c[2]}) < 0 || std::max({c[0], c[1], c[2]}) > 255) {
      throw py::value_error("tint colours must be 0..255");
    }
    tints.push_back(
        {static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2])});
  }
  vzt::GrainOptions options;
  // Taken while the options still hold their defaults, so the smallest side allowed does not
  // depend on the side the caller asked for. The side is stored only once it has passed the test.
  const uint32_t window = vzt::GrainWindow(options);
  if (side < window || side > 65535) {
    throw py::value_error("grain tints must be " + std::to_string(window) + "..65535 dots a side");
  }
  options.side = side;
  std::shared_ptr<const vzt::ResourceSet> set = resourcesOf(resources);
  std::vector<vzt::Grain> grains;
  std::string failure;
  {
    py::gil_scoped_release release;
    failure = vzt::MeasureTintGrains(*set, job, *profile.profile, tints, options, &grains);
  }
  if (!failure.empty()) throw std::runtime_error(failure);
  py::list result;
  for (const vzt::Grain &g : grains) {
    // One tuple a tint: the L* rms, the a*, b* rms and the mean colour as a Lab tuple.
    result.append(py::make_tuple(g.lightness, g.chroma, LabTuple(g.mean)));
  }
  return result;
}

// The 256-level ramps of check-colour --ramps: each ramp's inputs, printed
// colours and the reversal, cast and lightness figures.
py::list RampChecks(int inks, const std::string &method, std::pair<int, int> resolution,
                    const py::object &resources, const Profile &profile,
                    const ResourcesOf &resourcesOf) {
  const vzt::ValidJob job = MakeJob(inks, method, resolution);
  std::shared_ptr<const vzt::ResourceSet> set = resourcesOf(resources);
  // Sized up front, one entry a ramp, so each run can fill its own entry through a pointer and no
  // entry moves.
  std::vector<vzt::RampCheck> checks(vzt::CheckedRamps().size());
  std::string failure;
  {
    py::gil_scoped_release release;
    // The first failure ends the loop. Its text is thrown after the block, so ramps already
    // finished are dropped and the caller gets either the whole list or an error.
    for (size_t i = 0; i < checks.size() && failure.empty(); ++i) {
      failure = vzt::RunRampCheck(*set, job, *profile.profile, vzt::CheckedRamps()[i], &checks[i]);
    }
  }
  if (!failure.empty()) throw std::runtime_error(failure);
  py::list result;
  for (const vzt::RampCheck &c : checks) {
    py::dict d;
    d["name"] = c.name;
    // Both lists are made afresh for each ramp; sharing them would let the ramps' values pile up
    // in one list.
    py::list inputs, printed;
    for (const vzt::Rgb8 &v : c.inputs) inputs.append(py::make_tuple(v[0], v[1], v[2]));
    for (const vzt::Lab &lab : c.printed) printed.append(LabTuple(lab));
    d["inputs"] = inputs;
    d["printed"] = printed;
    d["reversals"] = c.reversals;
    d["largest_reversal"] = c.largestReversal;
    d["largest_chroma"] = c.largestChroma;
    d["largest_lightness_error"] = c.largestLightnessError;
    result.append(d);
  }
  return result;
}

}  // namespace

// Registers the profile class and the functions on module `m`. Functions that need resources are
// wrapped in lambdas holding their own copy of `resourcesOf`, because they are called long after
// this function has returned. Python callers therefore never see that argument.
void BindColourCheck(py::module_ &m, ResourcesOf resourcesOf) {
  // Registered before the functions that take or return it, so that their generated signatures
  // show the Python name. No constructor is bound, so scripts get a profile from the two functions
  // below.
  py::class_<Profile>(m, "PrintProfile")
      .def_property_readonly("name", [](const Profile &p) { return p.profile->name(); })
      .def_property_readonly("description",
                             [](const Profile &p) { return p.profile->description(); })
      .def("__repr__", [](const Profile &p) {
        // Reads like <virudozi.PrintProfile name (description)>, with the profile's own two texts
        // filled in.
        return "<virudozi.PrintProfile " + p.profile->name() + " (" + p.profile->description() +
               ")>";
      });
  m.def("load_print_profile", &LoadProfile, py::arg("path"),
        "A CMYK output profile (ICC) for the print model; RuntimeError naming the file when it "
        "cannot be used.");
  m.def("default_print_profile", &DefaultProfile, "The print model's default profile.");
  m.def(
      "colour_check",
      [resourcesOf](int inks, const std::string &method, std::pair<int, int> resolution,
                    const py::object &resources, const Profile &profile) {
        return ColourCheck(inks, method, resolution, resources, profile, resourcesOf);
      },
      py::arg("inks"), py::arg("method"), py::arg("resolution"), py::arg("resources"),
      py::arg("profile"),
      "The colour check of 'virudozi check-colour' for one job: the chart and grey ramp "
      "patches, their summary and the tool's own table rows.");
  // `side` has a default of 384 dots here, and that default goes through the same window test as a
  // value given by the caller.
  m.def(
      "tint_grain",
      [resourcesOf](const std::vector<std::array<int, 3>> &colours, int inks,
                    const std::string &method, std::pair<int, int> resolution,
                    const py::object &resources, const Profile &profile, uint32_t side) {
        return TintGrain(colours, inks, method, resolution, resources, profile, side, resourcesOf);
      },
      py::arg("colours"), py::arg("inks"), py::arg("method"), py::arg("resolution"),
      py::arg("resources"), py::arg("profile"), py::arg("side") = 384,
      "The grain of flat tints of sRGB colours through the print model: (L* rms, a*b* rms, "
      "mean L*a*b*) each, as check-colour --grain measures it.");
  m.def(
      "grain_tints",
      [] {
        // A new list on each call, so a script can change its copy without touching the C++ tints.
        // The inner (r, g, b) tuple has the shape tint_grain takes for a colour.
        py::list tints;
        for (const vzt::GrainTint &t : vzt::GrainTints()) {
          tints.append(
              py::make_tuple(t.name, py::make_tuple(t.colour[0], t.colour[1], t.colour[2])));
        }
        return tints;
      },
      "The tints check-colour --grain measures: (name, (r, g, b)) each.");
  m.def(
      "ramp_checks",
      [resourcesOf](int inks, const std::string &method, std::pair<int, int> resolution,
                    const py::object &resources, const Profile &profile) {
        return RampChecks(inks, method, resolution, resources, profile, resourcesOf);
      },
      py::arg("inks"), py::arg("method"), py::arg("resolution"), py::arg("resources"),
      py::arg("profile"),
      "The 256-level grey, sky and skin ramps of check-colour --ramps, printed and measured.");
  // No argument has a default, so a script has to choose the patch side and margin itself.
  m.def(
      "measure_greys",
      [resourcesOf](const std::vector<int> &levels, int inks, const std::string &method,
                    std::pair<int, int> resolution, const py::object &resources,
                    const Profile &profile, uint32_t side, uint32_t margin) {
        return MeasureGreys(levels, inks, method, resolution, resources, profile, side, margin,
                            resourcesOf);
      },
      py::arg("levels"), py::arg("inks"), py::arg("method"), py::arg("resolution"),
      py::arg("resources"), py::arg("profile"), py::arg("side"), py::arg("margin"),
      "Grey levels printed and measured by the print model, with the lightness each should "
      "print at.");
}

}  // namespace virudozi_python
