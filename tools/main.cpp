// virudozi: halftone images as an ink-jet printer driver does, through the
// library's entry points, with a default resource set made by our own code.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver.h"
#include "halftone_page.h"
#include "image_io.h"
#include "progress.h"
#include "resources.h"
#include "testpage.h"
#include "virudozi/virudozi.h"

namespace vzt {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char *kUsage =
    "usage:\n"
    "  virudozi halftone INPUT... -o DIR [options]   dot planes (PBM) and preview.png\n"
    "  virudozi preview INPUT -o OUT.png [options]   the job's colour adjustments\n"
    "  virudozi translate INPUT -o OUT.pam [options] ink values (PAM, one channel per ink)\n"
    "  virudozi resources export DIR                 write the default resource set\n"
    "  virudozi testpage -o PAGE.png [--size WxH]    a colour test chart (default A4 at 720 dpi)\n"
    "\n"
    "job options (halftone, translate):\n"
    "  --inks 1|4|6              black; cyan, magenta, yellow, black; plus light cyan\n"
    "                            and light magenta (default 4)\n"
    "  --method threshold|matrix|diffusion|combined   (default diffusion; combined:\n"
    "                            four inks only)\n"
    "  --resolution HxV          horizontal x vertical dpi: 720x720, 1440x720, 720x1440\n"
    "  --sub-mode N              the settings' sub-mode, 0..32767 (default 0)\n"
    "  --resources DIR           a resource set written by 'resources export'\n"
    "  --fit WxH                 resample into W x H dots (default: one pixel per dot)\n"
    "adjustments (halftone, translate, preview), each -50..50:\n"
    "  --brightness --contrast --saturation --red-offset --green-offset --blue-offset\n"
    "halftone only:\n"
    "  -j N                      pages in parallel (default: all cores)\n"
    "  --preview-size N          longest side of preview.png in pixels (default 1200)\n"
    "  --quiet                   no progress bar, no summary\n"
    "preview only:\n"
    "  --sharpness 0..3          the sharpening filter (default 0, off)\n"
    "\n"
    "Inputs: PNG (1..16-bit grey, RGB, with or without alpha, palette) and PNM (P1..P6),\n"
    "at most 65535 pixels per side.\n";

struct UsageError {
  std::string message;
};

// ---- Command-line parsing -------------------------------------------------

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
};

const std::set<std::string> kValueOptions = {
    "-o",           "--inks",         "--method",      "--resolution", "--sub-mode",
    "--resources",  "--fit",          "--brightness",  "--contrast",   "--saturation",
    "--red-offset", "--green-offset", "--blue-offset", "-j",           "--preview-size",
    "--sharpness",  "--size"};
const std::set<std::string> kFlagOptions = {"--quiet"};

Arguments Parse(int argc, char **argv, int first) {
  Arguments args;
  bool onlyPositional = false;
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    if (onlyPositional || arg.size() < 2 || arg[0] != '-') {
      args.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyPositional = true;
      continue;
    }
    std::string name = arg, value;
    bool hasValue = false;
    size_t equals = arg.find('=');
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      hasValue = true;
    }
    if (kFlagOptions.count(name)) {
      if (hasValue) throw UsageError{name + " takes no value"};
      args.flags.insert(name);
    } else if (kValueOptions.count(name)) {
      if (!hasValue) {
        if (i + 1 >= argc) throw UsageError{name + " needs a value"};
        value = argv[++i];
      }
      args.values[name] = value;
    } else {
      throw UsageError{"unknown option " + name};
    }
  }
  return args;
}

void AllowOnly(const Arguments &args, const std::set<std::string> &allowed, const char *command) {
  for (const auto &[name, value] : args.values) {
    if (!allowed.count(name)) throw UsageError{name + " does not apply to '" + command + "'"};
  }
  for (const std::string &name : args.flags) {
    if (!allowed.count(name)) throw UsageError{name + " does not apply to '" + command + "'"};
  }
}

long ParseNumber(const std::string &name, const std::string &text, long low, long high) {
  char *end = nullptr;
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
    throw UsageError{name + ": '" + text + "' is not a whole number in " + std::to_string(low) +
                     ".." + std::to_string(high)};
  }
  return value;
}

void ParseSize(const std::string &name, const std::string &text, uint32_t *w, uint32_t *h) {
  size_t x = text.find('x');
  if (x == std::string::npos) throw UsageError{name + ": '" + text + "' is not WIDTHxHEIGHT"};
  *w = static_cast<uint32_t>(ParseNumber(name + " width", text.substr(0, x), 1, kMaxImageSide));
  *h = static_cast<uint32_t>(ParseNumber(name + " height", text.substr(x + 1), 1, kMaxImageSide));
}

constexpr const char *kAdjustmentNames[6] = {"--brightness", "--contrast",     "--saturation",
                                             "--red-offset", "--green-offset", "--blue-offset"};

void ParseAdjustments(const Arguments &args, int *adjustments) {
  for (int i = 0; i < 6; ++i) {
    auto it = args.values.find(kAdjustmentNames[i]);
    if (it != args.values.end()) {
      adjustments[i] = static_cast<int>(ParseNumber(it->first, it->second, -50, 50));
    }
  }
}

JobOptions ParseJob(const Arguments &args) {
  JobOptions job;
  if (auto it = args.values.find("--inks"); it != args.values.end()) {
    job.inks = static_cast<int>(ParseNumber("--inks", it->second, 1, 6));
  }
  if (auto it = args.values.find("--method"); it != args.values.end()) {
    static const std::map<std::string, Method> methods = {{"threshold", Method::kThreshold},
                                                          {"matrix", Method::kMatrix},
                                                          {"diffusion", Method::kDiffusion},
                                                          {"combined", Method::kCombined}};
    auto found = methods.find(it->second);
    if (found == methods.end()) {
      throw UsageError{"--method: '" + it->second +
                       "' is not threshold, matrix, diffusion or combined"};
    }
    job.method = found->second;
  }
  if (auto it = args.values.find("--resolution"); it != args.values.end()) {
    if (it->second == "720x720") {
      job.resolution1 = 720, job.resolution2 = 720;
    } else if (it->second == "1440x720") {
      job.resolution1 = 1440, job.resolution2 = 720;
    } else if (it->second == "720x1440") {
      job.resolution1 = 720, job.resolution2 = 1440;
    } else {
      throw UsageError{"--resolution: '" + it->second + "' is not 720x720, 1440x720 or 720x1440"};
    }
  }
  if (auto it = args.values.find("--sub-mode"); it != args.values.end()) {
    job.subMode = static_cast<int>(ParseNumber("--sub-mode", it->second, 0, 32767));
  }
  ParseAdjustments(args, job.adjustments);
  std::string failure = CheckJobOptions(job);
  if (!failure.empty()) throw UsageError{failure};
  return job;
}

std::string OutputOption(const Arguments &args, const char *command) {
  auto it = args.values.find("-o");
  if (it == args.values.end() || it->second.empty()) {
    throw UsageError{std::string("'") + command + "' needs -o OUTPUT"};
  }
  return it->second;
}

// The default set, or the one the user names; a failure is reported here.
bool LoadResources(const Arguments &args, ResourceSet *imported, const ResourceSet **set) {
  auto it = args.values.find("--resources");
  if (it == args.values.end()) {
    *set = &DefaultResources();
    return true;
  }
  std::string failure = ImportResources(it->second, imported);
  if (!failure.empty()) {
    std::fprintf(stderr, "virudozi: %s\n", failure.c_str());
    return false;
  }
  *set = imported;
  return true;
}

// Opens an input, resampled when --fit asks; nullptr after printing why.
std::unique_ptr<ImageSource> OpenInput(const std::string &path, const Arguments &args,
                                       const JobOptions &job) {
  std::string error;
  std::unique_ptr<ImageSource> source = OpenImage(path, &error);
  if (!source) {
    std::fprintf(stderr, "virudozi: %s\n", error.c_str());
    return nullptr;
  }
  if (auto it = args.values.find("--fit"); it != args.values.end()) {
    PageOptions page;
    page.job = job;
    ParseSize("--fit", it->second, &page.fitWidth, &page.fitHeight);
    uint32_t w, h;
    FitSize(source->width, source->height, page, &w, &h);
    source = ResampleImage(std::move(source), w, h);
  }
  return source;
}

// ---- halftone ---------------------------------------------------------------

int RunHalftone(const Arguments &args) {
  AllowOnly(args,
            {"-o", "--inks", "--method", "--resolution", "--sub-mode", "--resources", "--fit",
             "--brightness", "--contrast", "--saturation", "--red-offset", "--green-offset",
             "--blue-offset", "-j", "--preview-size", "--quiet"},
            "halftone");
  if (args.positional.empty()) throw UsageError{"'halftone' needs at least one INPUT"};
  const std::string outputDir = OutputOption(args, "halftone");
  PageOptions options;
  options.job = ParseJob(args);
  if (auto it = args.values.find("--fit"); it != args.values.end()) {
    ParseSize("--fit", it->second, &options.fitWidth, &options.fitHeight);
  }
  if (auto it = args.values.find("--preview-size"); it != args.values.end()) {
    options.previewSide =
        static_cast<uint32_t>(ParseNumber("--preview-size", it->second, 1, 65535));
  }
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  if (auto it = args.values.find("-j"); it != args.values.end()) {
    jobs = static_cast<unsigned>(ParseNumber("-j", it->second, 1, 256));
  }
  const bool quiet = args.flags.count("--quiet") > 0;

  auto started = std::chrono::steady_clock::now();
  ResourceSet imported;
  const ResourceSet *resources = nullptr;
  if (!LoadResources(args, &imported, &resources)) return kExitFailure;

  // One output directory per page: DIR itself for one input, DIR/NAME for
  // several (NAME from the input's file name, made unique).
  const std::vector<std::string> &inputs = args.positional;
  std::vector<std::string> outputs;
  std::set<std::string> used;
  for (const std::string &input : inputs) {
    if (inputs.size() == 1) {
      outputs.push_back(outputDir);
      break;
    }
    std::string stem = std::filesystem::path(input).stem().string();
    if (stem.empty()) stem = "page";
    std::string name = stem;
    for (int n = 2; used.count(name); ++n) name = stem + "-" + std::to_string(n);
    used.insert(name);
    outputs.push_back((std::filesystem::path(outputDir) / name).string());
  }

  // Page sizes for the progress bar come from the headers.
  Progress progress(!quiet);
  for (const std::string &input : inputs) {
    std::string error;
    if (auto source = OpenImage(input, &error)) {
      uint32_t h = source->height;
      if (options.fitWidth != 0) {
        uint32_t w;
        FitSize(source->width, source->height, options, &w, &h);
      }
      progress.AddTotal(h);
    }
  }

  std::vector<PageReport> reports(inputs.size());
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next++) < inputs.size();) {
      reports[i] = HalftonePage(inputs[i], outputs[i], options, *resources, &progress);
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < std::min<size_t>(jobs, inputs.size()); ++t) threads.emplace_back(worker);
  worker();
  for (std::thread &thread : threads) thread.join();
  progress.Stop();

  int failed = 0;
  const std::vector<std::string> &names = PlaneInkNames(options.job.inks);
  for (size_t i = 0; i < inputs.size(); ++i) {
    const PageReport &r = reports[i];
    if (!r.error.empty()) {
      std::fprintf(stderr, "virudozi: %s\n", r.error.c_str());
      ++failed;
      continue;
    }
    if (quiet) continue;
    std::printf("%s: %u x %u dots, %d ink%s, %s (%s), %dx%d dpi\n", inputs[i].c_str(), r.width,
                r.height, options.job.inks, options.job.inks == 1 ? "" : "s",
                MethodName(options.job.method), KernelName(options.job), options.job.resolution1,
                options.job.resolution2);
    for (size_t k = 0; k < r.planeFiles.size(); ++k) {
      std::printf("  %-14s %5.1f %%  %s\n", names[k].c_str(), 100 * r.coverage[k],
                  r.planeFiles[k].c_str());
    }
    std::printf("  preview              %s\n", r.previewFile.c_str());
    double io = r.decodeSeconds + r.writeSeconds + r.previewSeconds;
    std::printf(
        "  time: halftoning %.2f s; decoding %.2f s, writing %.2f s, preview %.2f s "
        "(together %.2f s, %s than halftoning); set-up %.3f s\n",
        r.halftoneSeconds, r.decodeSeconds, r.writeSeconds, r.previewSeconds, io,
        io < r.halftoneSeconds ? "less" : "more", r.setupSeconds);
  }
  if (!quiet) {
    double total =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%zu page%s, %d failed, %.2f s with %u thread%s\n", inputs.size(),
                inputs.size() == 1 ? "" : "s", failed, total,
                static_cast<unsigned>(std::min<size_t>(jobs, inputs.size())),
                std::min<size_t>(jobs, inputs.size()) == 1 ? "" : "s");
  }
  return failed == 0 ? 0 : kExitFailure;
}

// ---- preview ----------------------------------------------------------------

int RunPreview(const Arguments &args) {
  AllowOnly(args,
            {"-o", "--fit", "--brightness", "--contrast", "--saturation", "--red-offset",
             "--green-offset", "--blue-offset", "--sharpness"},
            "preview");
  if (args.positional.size() != 1) throw UsageError{"'preview' takes one INPUT"};
  const std::string output = OutputOption(args, "preview");
  JobOptions job;
  ParseAdjustments(args, job.adjustments);
  PreviewOptions options{};
  if (auto it = args.values.find("--sharpness"); it != args.values.end()) {
    options.sharpness = static_cast<int32_t>(ParseNumber("--sharpness", it->second, 0, 3));
  }
  std::unique_ptr<ImageSource> source = OpenInput(args.positional[0], args, job);
  if (!source) return kExitFailure;
  JobSettings settings = MakeJobSettings(job);
  PreviewContext *context = nullptr;
  int32_t result =
      PreviewNewThk(&settings, nullptr, nullptr, nullptr, &options, nullptr, 1, &context);
  if (result != VZ_OK) {
    std::fprintf(stderr, "virudozi: creating the preview context: %s\n",
                 DescribeResult("PreviewNewThk", result).c_str());
    return kExitFailure;
  }
  struct Deleter {
    PreviewContext *context;
    ~Deleter() { PreviewDeleteThk(context); }
  } deleter{context};
  PngWriter writer;
  if (!writer.Open(output, source->width, source->height, false)) {
    std::fprintf(stderr, "virudozi: %s\n", writer.error.c_str());
    return kExitFailure;
  }
  std::vector<uint8_t> in(static_cast<size_t>(source->width) * 3), out(in.size());
  for (uint32_t y = 0; y < source->height; ++y) {
    if (!source->ReadRow(in.data())) {
      std::fprintf(stderr, "virudozi: %s\n", source->error.c_str());
      return kExitFailure;
    }
    // At most 65535 pixels a row (checked on opening): one call per row.
    result = PreviewTranslateColorsThk(context, static_cast<uint16_t>(source->width), in.data(),
                                       out.data(), 0, nullptr);
    if (result != VZ_OK) {
      std::fprintf(stderr, "virudozi: row %u: %s\n", y,
                   DescribeResult("PreviewTranslateColorsThk", result).c_str());
      return kExitFailure;
    }
    if (!writer.WriteRow(out.data())) {
      std::fprintf(stderr, "virudozi: %s\n", writer.error.c_str());
      return kExitFailure;
    }
  }
  if (!writer.Finish()) {
    std::fprintf(stderr, "virudozi: %s\n", writer.error.c_str());
    return kExitFailure;
  }
  return 0;
}

// ---- translate --------------------------------------------------------------

int RunTranslate(const Arguments &args) {
  AllowOnly(args,
            {"-o", "--inks", "--method", "--resolution", "--sub-mode", "--resources", "--fit",
             "--brightness", "--contrast", "--saturation", "--red-offset", "--green-offset",
             "--blue-offset"},
            "translate");
  if (args.positional.size() != 1) throw UsageError{"'translate' takes one INPUT"};
  const std::string output = OutputOption(args, "translate");
  JobOptions job = ParseJob(args);
  ResourceSet imported;
  const ResourceSet *resources = nullptr;
  if (!LoadResources(args, &imported, &resources)) return kExitFailure;
  std::unique_ptr<ImageSource> source = OpenInput(args.positional[0], args, job);
  if (!source) return kExitFailure;
  const uint32_t width = source->width, height = source->height;
  PageContexts contexts;
  std::string failure = contexts.StartColourMatching(*resources, job, width);
  if (!failure.empty()) {
    std::fprintf(stderr, "virudozi: %s\n", failure.c_str());
    return kExitFailure;
  }
  const int nodeSize = contexts.nodeSize;
  FILE *file = std::fopen(output.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "virudozi: %s: cannot create (%s)\n", output.c_str(),
                 std::strerror(errno));
    return kExitFailure;
  }
  std::string inkList;
  for (const std::string &name : NodeInkNames(job.inks)) inkList += " " + name;
  std::fprintf(file,
               "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\n"
               "# ink values, 0 = no ink:%s\nENDHDR\n",
               width, height, nodeSize, nodeSize == 4 ? "CMYK" : "INK", inkList.c_str());
  // Pixels go in as x, R, G, B. A call takes at most 32767 pixels and at most
  // 65535 bytes in and out.
  const uint32_t chunk = std::min<uint32_t>({32767u, 65535u / 4, 65535u / nodeSize});
  std::vector<uint8_t> xrgb(static_cast<size_t>(width) * 4),
      out(static_cast<size_t>(width) * nodeSize);
  bool ok = true;
  for (uint32_t y = 0; ok && y < height; ++y) {
    if (!source->ReadRowXrgb(xrgb.data())) {
      std::fprintf(stderr, "virudozi: %s\n", source->error.c_str());
      ok = false;
      break;
    }
    for (uint32_t start = 0; start < width; start += chunk) {
      uint32_t count = std::min(chunk, width - start);
      int32_t result =
          CmTranslateColorsThk(contexts.colourMatching, static_cast<int16_t>(count),
                               &xrgb[static_cast<size_t>(start) * 4],
                               &out[static_cast<size_t>(start) * nodeSize], 0, nullptr);
      if (result != VZ_OK) {
        std::fprintf(stderr, "virudozi: row %u: %s\n", y,
                     DescribeResult("CmTranslateColorsThk", result).c_str());
        ok = false;
        break;
      }
    }
    if (ok && std::fwrite(out.data(), 1, out.size(), file) != out.size()) {
      std::fprintf(stderr, "virudozi: %s: cannot write (%s)\n", output.c_str(),
                   std::strerror(errno));
      ok = false;
    }
  }
  if (std::fclose(file) != 0 && ok) {
    std::fprintf(stderr, "virudozi: %s: cannot write (%s)\n", output.c_str(), std::strerror(errno));
    ok = false;
  }
  return ok ? 0 : kExitFailure;
}

// ---- resources, testpage ----------------------------------------------------

int RunResources(const Arguments &args) {
  AllowOnly(args, {}, "resources");
  if (args.positional.size() != 2 || args.positional[0] != "export") {
    throw UsageError{"usage: virudozi resources export DIR"};
  }
  std::string failure = ExportResources(DefaultResources(), args.positional[1]);
  if (!failure.empty()) {
    std::fprintf(stderr, "virudozi: %s\n", failure.c_str());
    return kExitFailure;
  }
  std::printf("wrote %zu resources and README.txt to %s\n", DefaultResources().items.size(),
              args.positional[1].c_str());
  return 0;
}

int RunTestPage(const Arguments &args) {
  AllowOnly(args, {"-o", "--size"}, "testpage");
  if (!args.positional.empty()) throw UsageError{"'testpage' takes no INPUT"};
  const std::string output = OutputOption(args, "testpage");
  uint32_t width = 5953, height = 8419;  // A4 at 720 dpi
  if (auto it = args.values.find("--size"); it != args.values.end()) {
    ParseSize("--size", it->second, &width, &height);
  }
  std::string failure = WriteTestPage(output, width, height);
  if (!failure.empty()) {
    std::fprintf(stderr, "virudozi: %s\n", failure.c_str());
    return kExitFailure;
  }
  std::printf("wrote %s (%u x %u)\n", output.c_str(), width, height);
  return 0;
}

int Main(int argc, char **argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("virudozi %s\n", VIRUDOZI_VERSION_STRING);
    return 0;
  }
  try {
    Arguments args = Parse(argc, argv, 2);
    if (command == "halftone") return RunHalftone(args);
    if (command == "preview") return RunPreview(args);
    if (command == "translate") return RunTranslate(args);
    if (command == "resources") return RunResources(args);
    if (command == "testpage") return RunTestPage(args);
    throw UsageError{"unknown command '" + command + "'"};
  } catch (const UsageError &error) {
    std::fprintf(stderr, "virudozi: %s\n(virudozi --help lists the commands and options)\n",
                 error.message.c_str());
    return kExitUsage;
  }
}

}  // namespace
}  // namespace vzt

int main(int argc, char **argv) {
  try {
    return vzt::Main(argc, argv);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "virudozi: %s\n", error.what());
    return vzt::kExitFailure;
  }
}
