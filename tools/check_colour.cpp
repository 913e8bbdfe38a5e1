/*
 * Measures how halftoned output looks under a print profile and prints the results as tables.
 * CheckColour turns the options into a list of jobs, validates each one, and runs the colour
 * check, the grain measurement and the tone ramps over that same list; options can cut this down
 * to one part. A job that fails is reported on stderr and the other jobs still run, with the
 * failure kept in the exit status. The tables go to the caller's stream, which stays free of error
 * text.
 */
#include "check_colour.h"

#include <map>
#include <string>

#include "colour/colour_check.h"
#include "colour/grain.h"
#include "colour/print_measure.h"
#include "driver/job_rules.h"
#include "driver/page_job.h"

namespace vzt {

namespace {

// The print model of a job with these resources: the colour of each set of
// inks, with the light-ink density of the job's look-up table.
int ListInkSets(const ResourceSet &resources, const PrintProfile &profile,
                const CheckColourOptions &options, FILE *out) {
  // An ink count of 0 means all counts elsewhere, but a model needs one count, so it becomes 4.
  JobOptions modelOptions;
  modelOptions.inks = options.inks == 0 ? 4 : options.inks;
  modelOptions.resolution1 = options.resolution1;
  modelOptions.resolution2 = options.resolution2;
  ValidJob job;
  PageJob page;
  // The first failure wins: page.Start runs only on a valid job, and started then holds the
  // message to print. The page is started so that LightInkDensity can read the density from it; no
  // row is halftoned here.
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
  // Runs through the combinations of inks as a bit mask: 16 sets with four inks, 64 with six. The
  // linear values have 17 significant digits, enough to read back the same doubles.
  for (unsigned set = 0; set < (1u << inks); ++set) {
    const Lab lab = XyzToLab(model.Colour(set));
    const std::array<double, 3> linear = XyzToLinearSrgb(model.Colour(set));
    std::fprintf(out, "set %u: linear sRGB %.17g %.17g %.17g; L*a*b* %.2f %.2f %.2f\n", set,
                 linear[0], linear[1], linear[2], lab.l, lab.a, lab.b);
  }
  return 0;
}

// The jobs of a check: one, four and six inks (or the one asked for),
// diffusion and matrix, and combined with four inks (or the one method).
std::vector<JobOptions> CheckedJobs(const CheckColourOptions &options) {
  std::vector<JobOptions> jobs;
  for (int inks : {1, 4, 6}) {
    // An ink count other than 1, 4 or 6 matches nothing here and gives an empty list.
    if (options.inks != 0 && options.inks != inks) continue;
    for (Method method : {Method::kDiffusion, Method::kMatrix, Method::kCombined}) {
      // A requested method keeps only itself, with whatever ink counts remain, so combined with
      // six inks is listed and left to ValidJobOf to accept or refuse. With no method asked for,
      // combined is dropped unless there are four inks. The default options thus give 2 + 3 + 2 =
      // 7 jobs.
      if (options.method ? method != *options.method : method == Method::kCombined && inks != 4) {
        continue;
      }
      JobOptions job;
      job.inks = inks;
      job.method = method;
      job.resolution1 = options.resolution1;
      job.resolution2 = options.resolution2;
      job.subMode = options.subMode;
      jobs.push_back(job);
    }
  }
  return jobs;
}

void ReportFailure(const JobOptions &job, const std::string &failure) {
  std::fprintf(stderr, "virudozi: %d inks, %s: %s\n", job.inks, MethodName(job.method),
               failure.c_str());
}

// The grain of every tint for each job, a row per tint.
int PrintGrain(const ResourceSet &resources, const PrintProfile &profile,
               const std::vector<ValidJob> &jobs, FILE *out) {
  const GrainOptions grainOptions;
  std::fprintf(out,
               "grain: L* rms after a blur of sigma %g dots / rms of a*, b* after sigma %g, on "
               "%u x %u-dot tints\n\n| tint (sRGB) |",
               grainOptions.lightnessSigma, grainOptions.chromaSigma, grainOptions.side,
               grainOptions.side);
  for (const ValidJob &job : jobs) {
    std::fprintf(out, " %d, %s |", job.options.inks, MethodName(job.options.method));
  }
  std::fprintf(out, "\n| --- |");
  for (size_t i = 0; i < jobs.size(); ++i) std::fprintf(out, " --- |");
  std::fprintf(out, "\n");
  // byJob[j][t] is the grain of colours[t], and colours keeps the order of GrainTints(), so one
  // index t names the tint, its colour and its result below.
  std::vector<Rgb8> colours;
  for (const GrainTint &tint : GrainTints()) colours.push_back(tint.colour);
  int status = 0;
  std::vector<std::vector<Grain>> byJob(jobs.size());
  // The jobs are all measured before the first row is printed, because a row holds one tint across
  // the whole job list.
  for (size_t j = 0; j < jobs.size(); ++j) {
    std::string failure =
        MeasureTintGrains(resources, jobs[j], profile, colours, grainOptions, &byJob[j]);
    if (!failure.empty()) {
      ReportFailure(jobs[j].options, failure);
      status = 1;
    }
  }
  for (size_t t = 0; t < colours.size(); ++t) {
    const GrainTint &tint = GrainTints()[t];
    std::fprintf(out, "| %s %d,%d,%d |", tint.name, tint.colour[0], tint.colour[1], tint.colour[2]);
    for (const std::vector<Grain> &grains : byJob) {
      if (t < grains.size()) {
        std::fprintf(out, " %.2f / %.2f |", grains[t].lightness, grains[t].chroma);
      } else {
        std::fprintf(out, " - |");
      }
    }
    std::fprintf(out, "\n");
  }
  std::fflush(out);
  return status;
}

// The tone ramps of each job, a row per job.
int PrintRamps(const ResourceSet &resources, const PrintProfile &profile,
               const std::vector<ValidJob> &jobs, FILE *out) {
  std::fprintf(out,
               "tone ramps, 256 levels from black to white: levels more than %.1f L* darker "
               "than a lighter level before them (the largest step back), the greys' largest "
               "C* and their largest |dL*| against black point compensation\n\n"
               "| inks, method |",
               kReversalLimit);
  for (const RampColour &ramp : CheckedRamps()) std::fprintf(out, " %s: reversals |", ramp.name);
  std::fprintf(out, " grey: largest C* | grey: largest |dL*| |\n| --- |");
  for (size_t i = 0; i < CheckedRamps().size(); ++i) std::fprintf(out, " --- |");
  std::fprintf(out, " --- | --- |\n");
  int status = 0;
  for (const ValidJob &job : jobs) {
    std::fprintf(out, "| %d, %-9s |", job.options.inks, MethodName(job.options.method));
    RampCheck grey;
    for (const RampColour &ramp : CheckedRamps()) {
      RampCheck check;
      std::string failure = RunRampCheck(resources, job, profile, ramp, &check);
      if (!failure.empty()) {
        ReportFailure(job.options, failure);
        std::fprintf(out, " - |");
        status = 1;
        continue;
      }
      std::fprintf(out, " %d (%.2f) |", check.reversals, check.largestReversal);
      // The last two columns come from the first ramp, so CheckedRamps() must keep its grey ramp
      // at the front. Comparing addresses works as long as the loop and front() refer to elements
      // of the same list.
      if (&ramp == &CheckedRamps().front()) grey = check;
    }
    std::fprintf(out, " %.2f | %.2f |\n", grey.largestChroma, grey.largestLightnessError);
    std::fflush(out);
  }
  return status;
}

}  // namespace

int CheckColour(const ResourceSet &resources, const PrintProfile &profile,
                const CheckColourOptions &options, FILE *out) {
  if (options.inkSets) return ListInkSets(resources, profile, options, out);
  int status = 0;
  std::vector<ValidJob> jobs;
  for (const JobOptions &jobOptions : CheckedJobs(options)) {
    ValidJob job;
    if (const Status valid = ValidJobOf(jobOptions, &job); !valid.ok()) {
      ReportFailure(jobOptions, valid.message);
      // A refused job is left out of the list, but status stays 1 through the returns below.
      status = 1;
      continue;
    }
    jobs.push_back(job);
  }
  // Both values are 0 or 1, so | yields 1 when either a job was refused or a measurement failed.
  if (options.grainOnly) return PrintGrain(resources, profile, jobs, out) | status;
  if (options.rampsOnly) return PrintRamps(resources, profile, jobs, out) | status;
  std::fprintf(out, "colour check: %s, print profile %s (%s), %dx%d dpi\n\n",
               resources.origin.c_str(), profile.name().c_str(), profile.description().c_str(),
               options.resolution1, options.resolution2);
  std::fprintf(out,
               "| inks, method | mean dE00, 24 patches | grey ramp mean abs dL* | grey 50 %% "
               "prints at L* | mean dE00 against the profile's round trip |\n"
               "| --- | --- | --- | --- | --- |\n");
  // Keyed by ink count and method, so the comparisons below can look up their partners. A job that
  // failed or was not asked for has no entry, and its comparison is left out.
  std::map<std::pair<int, Method>, ColourCheck> checks;
  // The patch tables are gathered here and printed last, so that they do not break up the summary
  // table, whose rows go out one by one.
  std::string tables;
  for (const ValidJob &job : jobs) {
    const int inks = job.options.inks;
    const Method method = job.options.method;
    ColourCheck check;
    std::string failure = RunColourCheck(resources, job, profile, &check);
    if (!failure.empty()) {
      ReportFailure(job.options, failure);
      status = 1;
      continue;
    }
    std::fprintf(out, "%s\n", CheckSummaryRow(job.options, check).c_str());
    std::fflush(out);
    if (options.patches) {
      // Appended in steps: GCC 12 at -O3 takes a literal + string for an
      // overlapping copy (a false -Wrestrict).
      tables += '\n';
      tables += std::to_string(inks) + " ink" + (inks == 1 ? "" : "s") + ", " + MethodName(method) +
                (inks == 1 ? " (lightness only)" : "") + ":\n" + CheckPatchTable(check);
    }
    checks[{inks, method}] = check;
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
  std::fputc('\n', out);
  // The result is noted instead of returned, so the ramps and patch tables are still printed after
  // a failed grain measurement.
  if (PrintGrain(resources, profile, jobs, out) != 0) status = 1;
  std::fputc('\n', out);
  if (PrintRamps(resources, profile, jobs, out) != 0) status = 1;
  std::fputs(tables.c_str(), out);
  return status;
}

}  // namespace vzt
