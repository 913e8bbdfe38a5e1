#include "check_colour.h"

#include <map>
#include <string>

#include "colour/colour_check.h"
#include "colour/print_measure.h"
#include "driver/job_rules.h"
#include "driver/page_job.h"

namespace vzt {

namespace {

// The print model of a job with these resources: the colour of each set of
// inks, with the light-ink density of the job's look-up table.
int ListInkSets(const ResourceSet &resources, const PrintProfile &profile,
                const CheckColourOptions &options, FILE *out) {
  JobOptions modelOptions;
  modelOptions.inks = options.inks == 0 ? 4 : options.inks;
  modelOptions.resolution1 = options.resolution1;
  modelOptions.resolution2 = options.resolution2;
  ValidJob job;
  PageJob page;
  Status started = ValidJobOf(modelOptions, &job);
  if (started.ok()) started = page.Start(resources, job, 1, PixelFormat::kXrgb, false);
  if (!started.ok()) {
    std::fprintf(stderr, "virudozi: %s\n", started.message.c_str());
    return 1;
  }
  const int inks = modelOptions.inks;
  const double density = LightInkDensity(page);
  const PrintModel model(profile, inks, density);
  std::fprintf(out, "print model: %s (%s), %d inks, light inks at %.4g of their dark ink\n",
               profile.name().c_str(), profile.description().c_str(), inks, density);
  for (unsigned set = 0; set < (1u << inks); ++set) {
    const Lab lab = XyzToLab(model.Colour(set));
    const std::array<double, 3> linear = XyzToLinearSrgb(model.Colour(set));
    std::fprintf(out, "set %u: linear sRGB %.17g %.17g %.17g; L*a*b* %.2f %.2f %.2f\n", set,
                 linear[0], linear[1], linear[2], lab.l, lab.a, lab.b);
  }
  return 0;
}

}  // namespace

int CheckColour(const ResourceSet &resources, const PrintProfile &profile,
                const CheckColourOptions &options, FILE *out) {
  if (options.inkSets) return ListInkSets(resources, profile, options, out);
  std::fprintf(out, "colour check: %s, print profile %s (%s), %dx%d dpi\n\n",
               resources.origin.c_str(), profile.name().c_str(), profile.description().c_str(),
               options.resolution1, options.resolution2);
  std::fprintf(out,
               "| inks, method | mean dE00, 24 patches | grey ramp mean abs dL* | grey 50 %% "
               "prints at L* |\n| --- | --- | --- | --- |\n");
  std::map<std::pair<int, Method>, ColourCheck> checks;
  std::string tables;
  int status = 0;
  for (int inks : {1, 4, 6}) {
    if (options.inks != 0 && options.inks != inks) continue;
    for (Method method : {Method::kDiffusion, Method::kMatrix, Method::kCombined}) {
      if (options.method ? method != *options.method : method == Method::kCombined && inks != 4) {
        continue;
      }
      JobOptions jobOptions;
      jobOptions.inks = inks;
      jobOptions.method = method;
      jobOptions.resolution1 = options.resolution1;
      jobOptions.resolution2 = options.resolution2;
      jobOptions.subMode = options.subMode;
      ValidJob job;
      ColourCheck check;
      const Status valid = ValidJobOf(jobOptions, &job);
      std::string failure =
          valid.ok() ? RunColourCheck(resources, job, profile, &check) : valid.message;
      if (!failure.empty()) {
        std::fprintf(stderr, "virudozi: %d inks, %s: %s\n", inks, MethodName(method),
                     failure.c_str());
        status = 1;
        continue;
      }
      std::fprintf(out, "%s\n", CheckSummaryRow(jobOptions, check).c_str());
      std::fflush(out);
      if (options.patches) {
        // Appended in steps: GCC 12 at -O3 takes a literal + string for an
        // overlapping copy (a false -Wrestrict).
        tables += '\n';
        tables += std::to_string(inks) + " ink" + (inks == 1 ? "" : "s") + ", " +
                  MethodName(method) + (inks == 1 ? " (lightness only)" : "") + ":\n" +
                  CheckPatchTable(check);
      }
      checks[{inks, method}] = check;
    }
  }
  for (Method method : {Method::kDiffusion, Method::kMatrix}) {
    auto four = checks.find({4, method}), six = checks.find({6, method});
    if (four != checks.end() && six != checks.end()) {
      std::fprintf(out, "four against six inks, %s: mean dE00 %.2f\n", MethodName(method),
                   MeanDifference(four->second, six->second));
    }
  }
  // The combined method prints with four inks what the other two do.
  if (auto combined = checks.find({4, Method::kCombined}); combined != checks.end()) {
    for (Method method : {Method::kDiffusion, Method::kMatrix}) {
      if (auto other = checks.find({4, method}); other != checks.end()) {
        std::fprintf(out, "four inks, combined against %s: mean dE00 %.2f\n", MethodName(method),
                     MeanDifference(combined->second, other->second));
      }
    }
  }
  std::fputs(tables.c_str(), out);
  return status;
}

}  // namespace vzt
