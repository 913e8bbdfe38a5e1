// virudozi: halftone images as an ink-jet printer driver does, through the
// library's entry points, with a default resource set made by our own code.
#include <oneapi/tbb/global_control.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "check_colour.h"
#include "colour/calibrate.h"
#include "colour/default_resources.h"
#include "colour/measurement_fit.h"
#include "colour/measurements.h"
#include "colour/print_model.h"
#include "colour/profile_resources.h"
#include "colour/target.h"
#include "driver/job_rules.h"
#include "driver/resource_set.h"
#include "driver/status.h"
#include "files/atomic_file.h"
#include "files/temporaries.h"
#include "pipeline/halftone_page.h"
#include "pipeline/halftone_run.h"
#include "pipeline/image_io.h"
#include "pipeline/input_profile.h"
#include "pipeline/picture_jobs.h"
#include "pipeline/progress.h"
#include "pipeline/resample.h"
#include "target_outputs.h"
#include "testpage.h"
#include "virudozi/virudozi.h"

namespace vzt {
namespace {

// Turns a command line into one run of a command and its exit status. Main builds the CLI11
// command tree, whose callbacks put raw option texts into one shared Arguments. The chosen Run
// function converts and checks those texts, loads the resources and profiles it needs, and hands
// the work to the pipeline and colour code. Bad usage travels as a thrown UsageError, which Main
// turns into status 2; failures of the work itself are printed where they occur and come back as
// status 1. The commands that read pictures refuse an output that is also an input before they
// write.
constexpr int kExitFailure = 1;
// Kept apart from kExitFailure so that a script can tell a command line that was refused, before
// an output was written, from a job that was started and failed.
constexpr int kExitUsage = 2;

// The steady clock is not moved when the system's time is set, so a correction of the clock during
// a run cannot make a duration negative or too long.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "0.25 s" with `digits` decimals.
std::string Seconds(double seconds, int digits) {
  // snprintf cuts the text to the buffer instead of writing past it. With two digits, 0.254 gives
  // "0.25 s".
  char text[32];
  std::snprintf(text, sizeof text, "%.*f s", digits, seconds);
  return text;
}

// Thrown rather than returned, so that parsers nested several calls deep need no error path of
// their own. It does not derive from std::exception: the handler in main() would not catch it, so
// it has to be caught in Main, which prints it with a pointer to the command's help and returns
// kExitUsage.
struct UsageError {
  std::string message;
};

// ---- Command-line parsing -------------------------------------------------
//
// CLI11 knows each command's options and writes the help; it hands the
// option texts over unconverted, and the commands check them below, so that
// every refused value gets a message naming the option and its range.

struct Arguments {
  // Kept in command-line order. Main appends the words that followed "--" behind those CLI11
  // stored here.
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // option name as written here -> text
  // Holds the name of each flag that was given, dashes included. Being a set, it does not tell a
  // flag given twice from one given once.
  std::set<std::string> flags;
};

// An option with a value, remembered as text under `name` (its first spelling).
void AddValue(CLI::App *command, Arguments *args, const std::string &name, const std::string &type,
              const std::string &help) {
  // The key is the text before the first comma, so "-a,--all" would be looked up as "-a". Without
  // a comma, find returns npos and substr takes the whole name.
  const std::string key = name.substr(0, name.find(','));
  command
      ->add_option_function<std::string>(
          name, [args, key](const std::string &value) { args->values[key] = value; }, help)
      ->type_name(type);
}

// The name serves as the key exactly as passed in, without the cut at a comma that AddValue makes.
// Callers therefore test args.flags.count("--quiet") with the dashes. The callback captures by
// value because it runs during parsing, long after this function has returned.
void AddFlag(CLI::App *command, Arguments *args, const std::string &name, const std::string &help) {
  command->add_flag_callback(
      name, [args, name] { args->flags.insert(name); }, help);
}

// The operands (files) of a command: one, or (`several`) any number. All
// are kept, the command checks how many it got.
void AddOperands(CLI::App *command, Arguments *args, const std::string &name,
                 const std::string &help, bool several = false) {
  // All commands write their operands to the same vector, which works because one command is
  // chosen per run. TakeAll is needed here: the TakeLast default that Main sets would keep just
  // the last operand, and the Run functions could then not notice that too many were given.
  command->add_option(name, args->positional, help)
      ->type_name("")
      ->expected(several ? -1 : 1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// "Required" is a word of the help alone. CLI11 is not told, so a missing -o gets as far as
// OutputOption, whose message names the command that needs it.
void AddOutput(CLI::App *command, Arguments *args, const std::string &help) {
  AddValue(command, args, "-o", "OUTPUT", help + " (required)");
}

void AddAdjustments(CLI::App *command, Arguments *args) {
  // Entry i belongs to kAdjustmentNames[i] and to adjustments[i] in ParseAdjustments. Reordering
  // one of the three alone would show one option's help beside another option's name.
  static constexpr const char *kHelp[6] = {"lighter (+) or darker (-)",
                                           "more (+) or less (-) contrast",
                                           "more (+) or less (-) colour",
                                           "shift towards red (+) or cyan (-)",
                                           "shift towards green (+) or magenta (-)",
                                           "shift towards blue (+) or yellow (-)"};
  for (int i = 0; i < 6; ++i) {
    AddValue(command, args, kAdjustmentNames[i].option, "N",
             std::string(kHelp[i]) + ", " + RangeText(kAdjustmentRange));
  }
}

// "a|b|c" from "a, b or c": the values of an option as its help shows them.
std::string Alternatives(std::string list) {
  // Each separator is replaced until none is left, and the loop ends because "|" contains neither
  // of them. "a, b or c" first becomes "a|b or c", then "a|b|c".
  for (const std::string separator : {", ", " or "}) {
    for (size_t at; (at = list.find(separator)) != std::string::npos;) {
      list.replace(at, separator.size(), "|");
    }
  }
  return list;
}

// The options of every command that reads a picture.
void AddFit(CLI::App *command, Arguments *args) {
  // The definitions say nothing to CLI11 about which options exclude or need each other.
  // ParsePageSize enforces that after reading them, and ParseLimits reads --max-pixels.
  AddValue(command, args, "--fit", "WxH",
           "resample into W x H dots, keeping the picture's proportions on paper "
           "(default: one pixel per dot)");
  AddValue(command, args, "--paper", "SIZE",
           "the page is this paper's printable area: A3, A4, A5, A6, B5, Letter, Legal, "
           "Tabloid, Executive, or WxH with a unit (210x297mm, 8.5x11in); the picture is "
           "fitted into it, or printed at --density");
  AddValue(command, args, "--margins", "LENGTHS",
           "the paper's unprintable margins: one length, or top,right,bottom,left (5mm, "
           "0.25in, 18pt; default 0)");
  AddValue(command, args, "--place", "WHERE",
           "where the picture lies on the paper: " + PlacementList() + " (default center)");
  AddValue(command, args, "--density", "DPI",
           "the picture's pixels per inch (XxY for unequal ones): it prints at that size");
  AddValue(command, args, "--rotate", "0|90|180|270",
           "turn the picture clockwise first (it is then held whole)");
  AddValue(command, args, "--filter", Alternatives(ResampleFilterList()),
           "the resampling filter, in linear light (default mitchell)");
  AddValue(command, args, "--max-pixels", "N",
           "refuse inputs (and --fit sizes) of more than N pixels (default 1073741824); "
           "what is decoded whole (interlaced PNG, progressive JPEG, a row of TIFF tiles) "
           "gets N pixels, 4 N bytes of memory and 32 N pixels of work (default 67108864 "
           "pixels, 256 MB, 2147483648)");
}

// The page option of the commands that write one picture.
void AddPage(CLI::App *command, Arguments *args) {
  // OpenInput reads this. Without the option it takes page 1 and then refuses a source that
  // reports further pages, so a user does not get the first page of a longer document unawares.
  AddValue(command, args, "--page", "N",
           "the page of an input of several pages (multi-page TIFF, netpbm images one after "
           "the other, raster) to take (default: the input must hold one, or the first of a "
           "raster stream)");
}

// The option of every command that matches a picture's colours.
void AddInputProfile(CLI::App *command, Arguments *args) {
  // DefineHalftone has its own option of this name, because its help must also explain CMYK pages.
  // LoadInputProfile reads both under the same key.
  AddValue(command, args, "--input-profile", "FILE",
           "the RGB or grey profile (ICC) of the input's colours, instead of the one it "
           "embeds (default: embedded, else sRGB)");
}

// "default_cmyk.icc in /usr/share/color/icc/ghostscript": the default
// print profile in words that wrap in a narrow help.
std::string DefaultProfileText() {
  const std::filesystem::path path(DefaultPrintProfilePath());
  return path.filename().string() + " in " + path.parent_path().string();
}

// "horizontal x vertical dpi: 720x720 (default), 1440x720 or 720x1440".
std::string ResolutionHelp() {
  // Relies on PrinterResolutionList starting with the text of kPrinterResolutions[0]. That many
  // characters are cut off so that " (default)" can follow the first entry: from "720x720,
  // 1440x720 or 720x1440" seven are dropped and ", 1440x720 or 720x1440" is appended. A list in
  // another order would be cut in the wrong place.
  const std::string first = ResolutionText(kPrinterResolutions[0]);
  return "horizontal x vertical dpi: " + first + " (default)" +
         PrinterResolutionList().substr(first.size());
}

// The options of a colour-matching job (halftone, translate).
void AddJobOptions(CLI::App *command, Arguments *args) {
  // These options are read in three places: ParseJob takes the inks, method, resolution, sub-mode
  // and adjustments, LoadResources takes --resources, and ParsePageSize and ParseLimits take those
  // of AddFit. A new option here needs a reader in one of them, as CLI11 merely stores its text.
  AddValue(command, args, "--inks", "1|4|6",
           "black; cyan, magenta, yellow, black; plus light cyan and light magenta (default 4)");
  AddValue(command, args, "--method", "threshold|matrix|diffusion|combined",
           "the halftoning method (default: matrix with four inks, diffusion with one or six and "
           "for CMYK pages; combined: four inks only)");
  AddValue(command, args, "--resolution", "HxV", ResolutionHelp());
  AddValue(command, args, "--sub-mode", "N",
           "the settings' sub-mode, " + RangeText(kSubModeRange) + " (default 0)");
  AddValue(command, args, "--resources", "DIR", "a resource set written by 'resources export'");
  AddFit(command, args);
  AddAdjustments(command, args);
}

// The inputs a command takes, for its help's footer: `halftone` takes CMYK
// pages as ink values, `translate` and `preview` take pictures only.
std::string InputFormatsHelp(bool takesInkValues) {
  // The flag has to agree with what the command does. Commands that go through OpenInput pass
  // false, since that function refuses a source of ink values.
  return std::string(
             "Inputs: PNG, PNM (P1..P6), PAM (P7), TIFF, JPEG, CUPS/PWG raster, at most 65535 "
             "pixels per side; - reads standard input. Every page of a multi-page TIFF, of "
             "netpbm images one after the other (what halftone -o - writes) and of a raster "
             "stream is a page of its own. ") +
         (takesInkValues ? "CMYK pages are halftoned as ink values (--inks 4 --method diffusion)."
                         : "CMYK pages (ink values) are refused: halftone takes them.");
}

// Both bounds are inclusive. The text is read as strtol reads it, in base 10, so leading blanks
// and a plus sign are accepted: "+5" gives 5. `name` appears in the message only, which lets
// ParseSize pass names such as "--fit width".
long ParseNumber(const std::string &name, const std::string &text, long low, long high) {
  char *end = nullptr;
  // strtol reports a number too large for a long through errno and leaves errno alone on success.
  // A value left by an earlier call would otherwise look like an overflow.
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  // After a complete number `end` points at the terminating null, so "12x" is refused at the 'x'.
  // The empty text needs its own test, because strtol gives 0 for it with `end` already at the
  // null, and 0 may lie within the range.
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
    throw UsageError{name + ": '" + text + "' is not a whole number in " + std::to_string(low) +
                     ".." + std::to_string(high)};
  }
  return value;
}

// For ranges kept as named constants. The help texts print the same constants through RangeText,
// so the range a user reads and the range checked here stay equal.
long ParseNumber(const std::string &name, const std::string &text, Range range) {
  return ParseNumber(name, text, range.low, range.high);
}

// The text is split at the first 'x': "5953x8419" gives 5953 and 8419. A second 'x' ends up in the
// height, where ParseNumber refuses it. Zero is refused too, which lets ParsePageSize read a width
// of 0 as "no --fit". The width is already stored when a bad height throws.
void ParseSize(const std::string &name, const std::string &text, uint32_t *w, uint32_t *h) {
  size_t x = text.find('x');
  if (x == std::string::npos) throw UsageError{name + ": '" + text + "' is not WIDTHxHEIGHT"};
  *w = static_cast<uint32_t>(ParseNumber(name + " width", text.substr(0, x), 1, kMaxImageSide));
  *h = static_cast<uint32_t>(ParseNumber(name + " height", text.substr(x + 1), 1, kMaxImageSide));
}

// `adjustments` must have room for six values, in the order of kAdjustmentNames. Entries whose
// option was not given are left as they are, so the caller has to pass an array that already holds
// the defaults.
void ParseAdjustments(const Arguments &args, int *adjustments) {
  for (int i = 0; i < 6; ++i) {
    auto it = args.values.find(kAdjustmentNames[i].option);
    if (it != args.values.end()) {
      adjustments[i] = static_cast<int>(ParseNumber(it->first, it->second, kAdjustmentRange));
    }
  }
}

// The job a usage error can refuse: every option read, then the rules.
ValidJob ValidateOptions(const JobOptions &options) {
  // The returned type records that the rules were applied. Functions that take a ValidJob, such as
  // OpenInput, rely on that instead of testing the options again, so jobs should be made through
  // here.
  ValidJob job;
  const Status valid = ValidJobOf(options, &job);
  if (!valid.ok()) throw UsageError{valid.message};
  return job;
}

// Starts from the defaults of JobOptions and overwrites what was given. The inks have to be read
// before the method, because the default method is chosen from the ink count. ParseChartJob also
// calls this, with an Arguments it has put together itself.
ValidJob ParseJob(const Arguments &args) {
  JobOptions job;
  if (auto it = args.values.find("--inks"); it != args.values.end()) {
    // This tests the number's range alone. Whether the count goes with the rest of the job is left
    // to ValidateOptions at the end.
    job.inks = static_cast<int>(ParseNumber("--inks", it->second, 1, 6));
  }
  if (auto it = args.values.find("--method"); it != args.values.end()) {
    const MethodRule *method = MethodNamed(it->second);
    if (method == nullptr) {
      throw UsageError{"--method: '" + it->second + "' is not " + MethodNameList()};
    }
    job.method = method->method;
  } else {
    // Once stored, this default looks the same as a method the user chose. ParseHalftone therefore
    // notes separately whether --method was given.
    job.method = DefaultMethod(job.inks, false);
  }
  if (auto it = args.values.find("--resolution"); it != args.values.end()) {
    const Resolution *resolution = PrinterResolutionNamed(it->second);
    if (resolution == nullptr) {
      throw UsageError{"--resolution: '" + it->second + "' is not " + PrinterResolutionList()};
    }
    // The first number is the horizontal one: "1440x720" sets resolution1 to 1440 and resolution2
    // to 720.
    job.resolution1 = resolution->horizontal;
    job.resolution2 = resolution->vertical;
  }
  if (auto it = args.values.find("--sub-mode"); it != args.values.end()) {
    job.subMode = static_cast<int>(ParseNumber("--sub-mode", it->second, kSubModeRange));
  }
  ParseAdjustments(args, job.adjustments);
  // The rules come last because they need the finished job. An option whose own text is wrong is
  // reported before a combination that does not fit.
  return ValidateOptions(job);
}

// An empty value, as from -o "", is refused like a missing option, so callers can rely on a
// non-empty name. "-" passes through unchanged, and the callers ask IsStandardStream about it.
std::string OutputOption(const Arguments &args, const char *command) {
  auto it = args.values.find("-o");
  if (it == args.values.end() || it->second.empty()) {
    throw UsageError{std::string("'") + command + "' needs -o OUTPUT"};
  }
  return it->second;
}

// The default set, or the one the user names; a failure is reported here.
bool LoadResources(const Arguments &args, ResourceSet *imported, const ResourceSet **set) {
  // On success *set points either at the shared default set or at *imported. The caller owns
  // `imported` and must keep it alive as long as it uses *set; without --resources it is left
  // untouched.
  auto it = args.values.find("--resources");
  if (it == args.values.end()) {
    *set = &DefaultResources();
    return true;
  }
  // As with many calls here, the returned text is the reason for a failure, and an empty text
  // means success.
  std::string failure = ImportResources(it->second, imported);
  if (!failure.empty()) {
    std::fprintf(stderr, "virudozi: %s\n", failure.c_str());
    return false;
  }
  *set = imported;
  return true;
}

// A length option's value, a usage error if it is none.
template <typename Parse, typename Value>
void ParseWith(const Arguments &args, const char *name, Parse parse, Value *value) {
  // Without the option *value keeps its default. `parse` is a callable that takes the text, the
  // value to fill and a string for the reason, and gives false on failure. The option's name is
  // put in front of that reason, so the parser need not know it.
  auto it = args.values.find(name);
  if (it == args.values.end()) return;
  std::string error;
  if (!parse(it->second, value, &error)) throw UsageError{std::string(name) + ": " + error};
}

// The page's size from --fit, or from --paper, --margins, --place,
// --density and --rotate; --filter for either.
void ParsePageSize(const Arguments &args, PageOptions *page) {
  // Each option is read and checked by itself first, and the combinations are tested at the end. A
  // mistyped value is therefore reported before a conflict between options.
  PageGeometry &geometry = page->geometry;
  if (auto it = args.values.find("--fit"); it != args.values.end()) {
    ParseSize("--fit", it->second, &page->fitWidth, &page->fitHeight);
  }
  ParseWith(args, "--paper", ParsePaper, &geometry.paper);
  // Remembers that the option was present. The test of --margins and --place at the end needs
  // this, and the paper's size alone would not say it.
  geometry.paperGiven = args.values.count("--paper") > 0;
  ParseWith(args, "--margins", ParseMargins, &geometry.margins);
  if (auto it = args.values.find("--place"); it != args.values.end()) {
    const Placement *placement = PlacementNamed(it->second);
    if (placement == nullptr) {
      throw UsageError{"--place: '" + it->second + "' is not " + PlacementList()};
    }
    geometry.placement = *placement;
  }
  if (auto it = args.values.find("--density"); it != args.values.end()) {
    const std::string &text = it->second;
    const size_t x = text.find('x');
    // "300x600" gives 300 and 600. Without an 'x', find returns npos, so substr(0, npos) is the
    // whole text and the vertical density copies the horizontal one: "300" means 300 both ways.
    geometry.densityX = ParseNumber("--density", text.substr(0, x), 1, 100000);
    geometry.densityY = x == std::string::npos
                            ? geometry.densityX
                            : ParseNumber("--density", text.substr(x + 1), 1, 100000);
  }
  if (auto it = args.values.find("--rotate"); it != args.values.end()) {
    geometry.rotation = static_cast<int>(ParseNumber("--rotate", it->second, 0, 270));
    // The range check lets 45 through, as it lies within 0..270. The remainder then leaves just 0,
    // 90, 180 and 270.
    if (geometry.rotation % 90 != 0) {
      throw UsageError{"--rotate: '" + it->second + "' is not 0, 90, 180 or 270"};
    }
  }
  if (auto it = args.values.find("--filter"); it != args.values.end()) {
    const ResampleFilter *filter = ResampleFilterNamed(it->second);
    if (filter == nullptr) {
      throw UsageError{"--filter: '" + it->second + "' is not " + ResampleFilterList()};
    }
    geometry.filter = *filter;
  }
  // A fitWidth other than 0 means that --fit was given, because ParseSize accepts no 0. Both ways
  // of sizing the page at once would contradict each other, so neither is preferred silently.
  if (page->fitWidth != 0 && geometry.Arranges()) {
    throw UsageError{
        "--fit sizes the page in dots: it does not go with --paper, --density or "
        "--rotate"};
  }
  // Both options describe how a picture lies on a sheet. Without a sheet they are refused rather
  // than ignored, so the user learns that they would do nothing.
  for (const char *option : {"--margins", "--place"}) {
    if (args.values.count(option) && !geometry.paperGiven) {
      throw UsageError{std::string(option) + " needs --paper"};
    }
  }
}

// By default ImageLimits has two separate limits, one for pictures and a lower one for what must
// be decoded whole. The option sets both to N, so raising it for a large plain picture also raises
// what an interlaced PNG may hold in memory.
ImageLimits ParseLimits(const Arguments &args) {
  ImageLimits limits;
  if (auto it = args.values.find("--max-pixels"); it != args.values.end()) {
    // The largest image the row calls take: 65535 x 65535.
    limits.maxPixels = limits.maxWholePixels =
        static_cast<uint64_t>(ParseNumber("--max-pixels", it->second, 1, 4294836225));
  }
  return limits;
}

// The print profile --print-profile names, or the default one; nullptr
// after printing why it cannot be used. A resource folder (--resources)
// that records the print model its tables were made for gives it instead
// of the default, and with a --print-profile of the same colours its ink
// response; one of other colours is warned about.
std::shared_ptr<const PrintProfile> LoadPrintProfile(const Arguments &args) {
  std::optional<std::string> path;
  // Left empty without the option. ChoosePrintProfile is then asked for the default profile, and
  // the branches below use the emptiness to tell a chosen profile from a default one.
  if (auto it = args.values.find("--print-profile"); it != args.values.end()) path = it->second;
  std::string error;
  std::shared_ptr<PrintProfile> recorded;
  if (auto it = args.values.find("--resources"); it != args.values.end()) {
    recorded = RecordedPrintProfile(it->second, &error);
    // A null result with an empty `error` means that the folder records no print model. That is
    // not a failure, and the run goes on with the profile chosen below. Just a stated reason ends
    // it.
    if (!recorded && !error.empty()) {
      std::fprintf(stderr, "virudozi: %s\n", error.c_str());
      return nullptr;
    }
    // Returning here guarantees that `path` holds a value wherever `recorded` is set further down.
    // The later uses of *path depend on it.
    if (recorded && !path) return recorded;
  }
  std::shared_ptr<const PrintProfile> profile = ChoosePrintProfile(path, &error);
  if (!profile) {
    std::fprintf(stderr, "virudozi: %s\n", error.c_str());
    return nullptr;
  }
  if (recorded && SameColours(*recorded, *profile)) {
    // `profile` points to a const object, so the recorded ink response cannot be set on it. The
    // same file is loaded again to get an object that may be changed, and that one is returned in
    // its place.
    std::shared_ptr<PrintProfile> same = PrintProfile::Load(*path, &error);
    if (same) {
      same->SetInkResponse(recorded->inkResponse());
      return same;
    }
  }
  if (recorded) {
    std::fprintf(stderr,
                 "virudozi: warning: the resources %s were calibrated for the print profile "
                 "'%s', which gives other colours than --print-profile %s: the tables will not "
                 "print as that profile expects\n",
                 args.values.at("--resources").c_str(), recorded->description().c_str(),
                 path->c_str());
  }
  return profile;
}

// The profile --input-profile names, in `profile` (left empty without the
// option); false after printing why it cannot be used.
bool LoadInputProfile(const Arguments &args, std::unique_ptr<InputProfile> *profile,
                      bool cmykToo = false) {
  // Success without the option leaves *profile null, and the callers pass that null on to mean
  // that none was chosen. RunHalftone is the one caller that sets cmykToo, since preview and
  // translate do not take CMYK pages.
  auto it = args.values.find("--input-profile");
  if (it == args.values.end()) return true;
  std::string error;
  *profile = InputProfile::Load(it->second, &error, cmykToo);
  if (!*profile) std::fprintf(stderr, "virudozi: %s\n", error.c_str());
  return *profile != nullptr;
}

// Opens an input, its rows in sRGB (through `chosen`, else its embedded
// profile; `used` says which) and resampled when --fit asks; nullptr after
// printing why. A damaged embedded profile is warned about here.
std::unique_ptr<ImageSource> OpenInput(const std::string &path, const Arguments &args,
                                       const ValidJob &job, const InputProfile *chosen,
                                       std::string *used) {
  std::string error;
  // The limits are needed before the file is opened, because they bound what decoding may hold.
  // They are used again for the size that SizePage gives the picture.
  const ImageLimits limits = ParseLimits(args);
  uint32_t page = 1;
  auto pageOption = args.values.find("--page");
  if (pageOption != args.values.end()) {
    page = static_cast<uint32_t>(ParseNumber("--page", pageOption->second, 1, 65535));
  }
  std::unique_ptr<ImageSource> source = OpenImage(path, limits, &error);
  // Dropping the source when the page cannot be reached joins the two failures, so the single
  // report below covers both with the reason in `error`.
  if (source && !GoToPage(source.get(), page, &error)) source.reset();
  if (!source) {
    std::fprintf(stderr, "virudozi: %s\n", error.c_str());
    return nullptr;
  }
  // One picture is written: which page of several must be said.
  if (pageOption == args.values.end() && source->MorePagesFollow()) {
    std::fprintf(stderr,
                 "virudozi: %s: holds more than one page; --page N takes page N ('halftone' "
                 "takes every page)\n",
                 source->name.c_str());
    return nullptr;
  }
  // Tested before the conversion, so that ConvertToSrgb is not handed ink values from here.
  if (source->cmyk) {
    std::fprintf(stderr, "virudozi: %s: CMYK ink values go to 'halftone' only\n",
                 source->name.c_str());
    return nullptr;
  }
  std::string warning;
  // The conversion takes the source over and gives back the one to read from. A warning does not
  // stop the command: the picture is still written, with `used` saying what its colours were taken
  // as.
  source = ConvertToSrgb(std::move(source), chosen, used, &warning);
  if (!warning.empty()) std::fprintf(stderr, "virudozi: warning: %s\n", warning.c_str());
  PageOptions sizing;
  // SizePage takes the same PageOptions as a halftone run. Here it carries just the job, the
  // limits and the geometry; the other fields keep their defaults.
  sizing.job = job;
  sizing.limits = limits;
  ParsePageSize(args, &sizing);
  source = SizePage(std::move(source), sizing, &error);
  // The null is both reported here and returned. Callers just test for it and end with
  // kExitFailure, without printing again.
  if (!source) std::fprintf(stderr, "virudozi: %s\n", error.c_str());
  return source;
}

// ---- outputs ----------------------------------------------------------------

// False, after saying so, if one of `outputs` is one of `inputs` (the same
// file, also through links): writing it would destroy the input.
bool RefuseOutputsThatAreInputs(const std::vector<std::string> &inputs,
                                const std::vector<std::string> &outputs) {
  const std::optional<OutputIsInput> clash = FindOutputThatIsAnInput(inputs, outputs);
  if (!clash) return true;
  // The input is named only if it is spelled differently from the output. With a link b.png to
  // a.png as the input and a.png as the output, the message ends "it is the input b.png"; with
  // equal names it ends "it is the input".
  std::string which = clash->input == clash->output ? "" : " " + clash->input;
  std::fprintf(stderr, "virudozi: %s: refused as output, it is the input%s (nothing was written)\n",
               clash->output.c_str(), which.c_str());
  return false;
}

// ---- halftone ---------------------------------------------------------------

void DefineHalftone(CLI::App *command, Arguments *args) {
  // This is the one command that passes `several`, so it is also the one whose Run function loops
  // over pages instead of insisting on a single INPUT.
  AddOperands(command, args, "INPUT", "the pages: one folder of planes each", true);
  AddOutput(command, args,
            "the output folder: the planes and preview.png of one page, a folder per page "
            "for several; - writes the planes to standard output, one PBM after the other");
  AddJobOptions(command, args);
  AddValue(command, args, "--format", "pbm|tiff",
           "the planes' files: 1-bit PBM (default), or 1-bit TIFF separations, one file per "
           "ink, with the resolution and the ink's name in their tags");
  AddValue(command, args, "-j", "N", "pages in parallel, 1..256 (default: all cores)");
  AddValue(command, args, "--preview-size", "N",
           "longest side of preview.png in pixels (default 1200)");
  AddFlag(command, args, "--quiet", "no progress bar, no summary");
  AddFlag(command, args, "--json",
          "the summary as JSON (on standard output; standard error with -o -), no progress bar");
  AddValue(command, args, "--print-profile", "FILE",
           "the CMYK printer profile (ICC) preview.png is simulated with (default " +
               DefaultProfileText() + ")");
  AddValue(command, args, "--input-profile", "FILE",
           "the RGB or grey profile (ICC) of the input's colours, instead of the one it "
           "embeds (default: embedded, else sRGB); for CMYK pages a CMYK profile, whose "
           "colours are printed as an RGB page of them is (default: embedded, else the page's "
           "ink values as they are)");
  AddValue(command, args, "--cmyk-intent", "relative|perceptual|saturation|preserve-black",
           "how a CMYK page with a profile goes to sRGB, then to the printer as any RGB page "
           "(default relative: relative colorimetric); preserve-black: relative colorimetric "
           "straight to the print profile's inks, the page's black ink alone kept black alone "
           "(for black text and lines; as accurate as the print profile describes the raw "
           "prints: a set made by from-measurements)");
}

// What `halftone` is asked to do besides its inputs.
struct HalftoneCommand {
  // May be "-" for standard output. RunHalftone then makes the pages in a scratch folder, and this
  // name is not used as a folder.
  std::string outputDir;
  PageOptions page;
  unsigned threads = 1;
  bool quiet = false;
  // Also turns the progress bar and the text summary off. It outranks `quiet`: with both set the
  // JSON is still printed.
  bool json = false;
};

// Everything that can be refused from the command line alone is refused here, before a file is
// opened or a folder touched. A run that will fail on a mistyped option therefore fails at once
// and not after the calibration.
HalftoneCommand ParseHalftone(const Arguments &args) {
  if (args.positional.empty()) throw UsageError{"'halftone' needs at least one INPUT"};
  HalftoneCommand command;
  command.outputDir = OutputOption(args, "halftone");
  command.page.job = ParseJob(args);
  // Lets the page code tell a method the user asked for from the default that ParseJob filled in.
  // The help gives CMYK pages a default of their own, which must not overrule an explicit choice.
  command.page.methodByDefault = args.values.count("--method") == 0;
  command.page.limits = ParseLimits(args);
  ParsePageSize(args, &command.page);
  if (auto it = args.values.find("--preview-size"); it != args.values.end()) {
    command.page.previewSide =
        static_cast<uint32_t>(ParseNumber("--preview-size", it->second, 1, 65535));
  }
  // hardware_concurrency may return 0 when the number of cores is unknown. The maximum keeps at
  // least one thread in that case.
  command.threads = std::max(1u, std::thread::hardware_concurrency());
  if (auto it = args.values.find("-j"); it != args.values.end()) {
    command.threads = static_cast<unsigned>(ParseNumber("-j", it->second, 1, 256));
  }
  command.quiet = args.flags.count("--quiet") > 0;
  command.json = args.flags.count("--json") > 0;
  if (auto it = args.values.find("--format"); it != args.values.end()) {
    const PlaneFormat *format = PlaneFormatNamed(it->second);
    if (format == nullptr) throw UsageError{"--format: '" + it->second + "' is not pbm or tiff"};
    command.page.planeFormat = *format;
  }
  if (auto it = args.values.find("--cmyk-intent"); it != args.values.end()) {
    const CmykIntent *intent = CmykIntentNamed(it->second);
    if (intent == nullptr) {
      throw UsageError{"--cmyk-intent: '" + it->second +
                       "' is not relative, perceptual, saturation or preserve-black"};
    }
    command.page.cmykIntent = *intent;
  }
  // Tested here because the format and the output must both have been read. Standard output
  // carries the planes as one stream, which PBM images placed one after the other allow.
  if (command.page.planeFormat != PlaneFormat::kPbm && IsStandardStream(command.outputDir)) {
    throw UsageError{"--format tiff writes a file per ink: -o - writes PBM planes"};
  }
  return command;
}

// A page's lines of the summary.
void PrintPageSummary(FILE *summary, const PageReport &r, const PageOptions &options,
                      bool toStdout) {
  // Called for pages without an error only. RunHalftone skips the others, so the sizes, planes and
  // times in the report can be taken as filled in.
  const JobOptions &job = options.job.options;
  std::fprintf(summary, "%s: %u x %u dots, %d ink%s, %s (%s), %dx%d dpi%s\n", r.label.c_str(),
               r.width, r.height, job.inks, job.inks == 1 ? "" : "s", MethodName(job.method),
               r.kernel.c_str(), r.resolution1, r.resolution2,
               r.inkValues ? ", CMYK ink values without colour matching" : "");
  const std::vector<std::string> &names = PlaneInkNames(job.inks);
  // planeFiles, coverage and the ink names run in parallel: index k is the same ink in all three.
  // The coverage is a fraction, so 0.125 is printed as 12.5 %. With standard output the file names
  // would be those of the scratch folder, which mean nothing to the user.
  for (size_t k = 0; k < r.planeFiles.size(); ++k) {
    std::fprintf(summary, "  %-14s %5.1f %%  %s\n", names[k].c_str(), 100 * r.coverage[k],
                 toStdout ? "(standard output)" : r.planeFiles[k].c_str());
  }
  if (!toStdout) std::fprintf(summary, "  preview              %s\n", r.previewFile.c_str());
  std::fprintf(summary, "  colours taken as     %s\n", r.inputProfile.c_str());
  // Shown when nothing sized the picture and the dots are not square. At 1440x720 dpi a dot is
  // half as wide as it is high, so one pixel per dot makes the picture look twice as high as it
  // should.
  if (options.fitWidth == 0 && !options.geometry.Arranges() && r.resolution1 != r.resolution2) {
    std::fprintf(summary,
                 "  printed one pixel per dot at %dx%d dpi: the picture is stretched to twice its "
                 "%s (--fit WxH or --paper keeps its proportions)\n",
                 r.resolution1, r.resolution2, r.resolution1 > r.resolution2 ? "height" : "width");
  }
  // Adds up the work around the halftoning to compare it with the halftoning itself. With 0.5 s of
  // decoding, 0.3 s of writing and 0.4 s of preview, the line says 1.20 s together, and "less" if
  // the halftoning took 2 s.
  double io = r.decodeSeconds + r.writeSeconds + r.previewSeconds;
  const std::string preview =
      r.previewFile.empty() ? "" : ", preview " + Seconds(r.previewSeconds, 2);
  std::fprintf(summary,
               "  time: halftoning %.2f s; decoding %.2f s, writing %.2f s%s "
               "(together %.2f s, %s than halftoning); set-up %.3f s\n",
               r.halftoneSeconds, r.decodeSeconds, r.writeSeconds, preview.c_str(), io,
               io < r.halftoneSeconds ? "less" : "more", r.setupSeconds);
}

// A page as the --json summary gives it.
nlohmann::ordered_json PageJson(const PageReport &r, const PageOptions &options, bool toStdout) {
  const JobOptions &job = options.job.options;
  nlohmann::ordered_json page = {{"input", r.input == "-" ? "-" : r.input}, {"label", r.label}};
  // A page number of 0 means that there is none to give, and the key is then left out instead of
  // written as 0.
  if (r.pageNumber != 0) page["page"] = r.pageNumber;
  // A failed page ends here with its status and reason. Whoever reads the JSON has to look at
  // "status" before using the size, the planes or the times, as those keys are absent.
  if (!r.error.empty()) {
    page["status"] = "failed";
    page["error"] = r.error;
    return page;
  }
  page["status"] = "ok";
  page["width"] = r.width;
  page["height"] = r.height;
  page["resolution"] = {r.resolution1, r.resolution2};
  page["inks"] = job.inks;
  page["method"] = MethodName(job.method);
  page["kernel"] = r.kernel;
  page["ink_values"] = r.inkValues;
  nlohmann::ordered_json planes = nlohmann::ordered_json::array();
  const std::vector<std::string> &names = PlaneInkNames(job.inks);
  for (size_t k = 0; k < r.planeFiles.size(); ++k) {
    // The coverage is given as the fraction itself, whereas the text summary prints it as a
    // percentage.
    nlohmann::ordered_json plane = {{"ink", names[k]}, {"coverage", r.coverage[k]}};
    // Left out with standard output, where the name would be that of a scratch file.
    if (!toStdout) plane["file"] = r.planeFiles[k];
    planes.push_back(plane);
  }
  page["planes"] = planes;
  if (!r.previewFile.empty()) page["preview"] = r.previewFile;
  page["colours_taken_as"] = r.inputProfile;
  if (!r.warning.empty()) page["warning"] = r.warning;
  page["cpu_seconds"] = {{"decode", r.decodeSeconds},
                         {"setup", r.setupSeconds},
                         {"halftone", r.halftoneSeconds},
                         {"write", r.writeSeconds},
                         {"preview", r.previewSeconds}};
  return page;
}

// Names the files an earlier run left that this one did not write, so that
// nobody takes them for this run's.
void WarnOfLeftovers(const std::string &outputDir, const std::vector<std::string> &stale) {
  if (stale.empty()) return;
  std::string list;
  // Six names are listed and the rest counted: of eight files the first six appear, followed by ",
  // and 2 more". The separator goes in front of each name but the first.
  for (size_t i = 0; i < stale.size() && i < 6; ++i) list += (i ? ", " : "") + stale[i];
  if (stale.size() > 6) list += ", and " + std::to_string(stale.size() - 6) + " more";
  std::fprintf(stderr,
               "virudozi: warning: %s holds %zu file%s of an earlier run that this run did "
               "not write: %s\n",
               outputDir.c_str(), stale.size(), stale.size() == 1 ? "" : "s", list.c_str());
}

int RunHalftone(const Arguments &args) {
  // Parsed before the clock starts and before anything is loaded, so a usage error costs no
  // calibration.
  const HalftoneCommand command = ParseHalftone(args);
  auto started = std::chrono::steady_clock::now();
  // Declared out here because `resources` may point at it until the run has ended.
  ResourceSet imported;
  const ResourceSet *resources = nullptr;
  // The default set's tables are calibrated on the first run (then read
  // from the cache): that time is the run's, not a page's set-up.
  if (!LoadResources(args, &imported, &resources)) return kExitFailure;
  const double resourceSeconds = SecondsSince(started);
  std::shared_ptr<const PrintProfile> printProfile = LoadPrintProfile(args);
  if (!printProfile) return kExitFailure;
  std::unique_ptr<InputProfile> inputProfile;
  if (!LoadInputProfile(args, &inputProfile, /*cmykToo=*/true)) return kExitFailure;
  // A copy, since the profiles and the preview size are filled in here. The two pointers are
  // borrowed: printProfile and inputProfile keep the objects alive and must outlast
  // HalftoneInputs. The second stays null if no input profile was named.
  PageOptions options = command.page;
  options.printProfile = printProfile.get();
  options.inputProfile = inputProfile.get();

  // "-o -": the pages are made in a scratch folder and their planes go to
  // standard output, one PBM image after the other, with no preview.png;
  // the summary goes to standard error then.
  const bool toStdout = IsStandardStream(command.outputDir);
  // A preview side of 0 asks for no preview. The page reports then carry no preview file, which
  // the summaries test for.
  if (toStdout) options.previewSide = 0;
  // Has to live until the planes have been copied out below, as they are read back from this
  // folder.
  ScratchFolder scratch;
  std::string error;
  if (toStdout && !scratch.Create(&error)) {
    std::fprintf(stderr, "virudozi: %s\n", error.c_str());
    return kExitFailure;
  }
  FILE *const summary = toStdout ? stderr : stdout;
  const std::vector<std::string> &inputs = args.positional;
  const std::vector<std::string> folders =
      PageFolders(inputs, toStdout ? scratch.path() : command.outputDir);
  // No output may be an input: that is refused before anything is written.
  if (!RefuseOutputsThatAreInputs(
          inputs, PlannedFiles(inputs, folders, options.job.options.inks, options.planeFormat))) {
    return kExitFailure;
  }
  // Done after the clash check, so that a refused run leaves the output folder as it was. With
  // standard output there is no such folder to tidy.
  if (!toStdout) CleanUpAbandonedRuns(command.outputDir);
  // Must be taken before the run, because afterwards files of an earlier run could not be told
  // from new ones. Leftovers later compares this list with what the pages wrote.
  const std::set<std::string> earlier =
      toStdout ? std::set<std::string>{} : EarlierOutputs(command.outputDir);

  Progress progress(!command.quiet && !command.json);
  const HalftoneRun run =
      HalftoneInputs(inputs, folders, options, *resources, command.threads, &progress);
  // Stopped before the messages below are printed, so that the bar does not get mixed up with
  // them.
  progress.Stop();

  int failed = 0;
  for (const PageReport &page : run.pages) {
    if (!page.warning.empty())
      std::fprintf(stderr, "virudozi: warning: %s\n", page.warning.c_str());
    // A failed page is reported and counted, and the loop goes on, so one bad input does not hide
    // the results of the others.
    if (!page.error.empty()) {
      std::fprintf(stderr, "virudozi: %s\n", page.error.c_str());
      ++failed;
      continue;
    }
    // Copied one page after the other once all are done. Pages made in parallel can therefore not
    // mix their planes in the stream. A failed copy ends the run, unlike a failed page, because
    // the pages after it would go to the same output.
    if (toStdout && !CopyPlanesToStdout(page.planeFiles, &error)) {
      std::fprintf(stderr, "virudozi: %s\n", error.c_str());
      return kExitFailure;
    }
    if (!command.quiet && !command.json) PrintPageSummary(summary, page, options, toStdout);
  }
  const std::vector<std::string> stale = Leftovers(earlier, run.pages);
  WarnOfLeftovers(command.outputDir, stale);
  const size_t pages = run.pages.size();
  const double total = SecondsSince(started);
  // Tested before `quiet`, so --json with --quiet still gives the report. It also lists the failed
  // pages, with their reasons.
  if (command.json) {
    nlohmann::ordered_json report = {{"pages", nlohmann::ordered_json::array()},
                                     {"failed", failed},
                                     {"seconds", total},
                                     {"resources_seconds", resourceSeconds},
                                     {"threads", run.threads},
                                     {"earlier_files", stale}};
    for (const PageReport &page : run.pages)
      report["pages"].push_back(PageJson(page, options, toStdout));
    std::fprintf(summary, "%s\n", report.dump(2).c_str());
  } else if (!command.quiet) {
    std::fprintf(summary,
                 "%zu page%s, %d failed, %.2f s with %u thread%s (resources ready in %.2f s)\n",
                 pages, pages == 1 ? "" : "s", failed, total, run.threads,
                 run.threads == 1 ? "" : "s", resourceSeconds);
  }
  // A single failed page is enough for status 1, even though the other pages were written.
  return failed == 0 ? 0 : kExitFailure;
}

// ---- preview ----------------------------------------------------------------

void DefinePreview(CLI::App *command, Arguments *args) {
  // There are no options for inks, method or resources here, because the preview shows the
  // adjusted picture and not the ink. RunPreview builds its job from the defaults and the
  // adjustments.
  AddOperands(command, args, "INPUT", "the picture");
  AddOutput(command, args, "the PNG to write, - for standard output");
  AddPage(command, args);
  AddFit(command, args);
  AddAdjustments(command, args);
  AddValue(command, args, "--sharpness", RangeText(kSharpnessRange),
           "the sharpening filter (default 0, off)");
  AddInputProfile(command, args);
  AddFlag(command, args, "--quiet", "no line saying what the colours were taken as");
  AddFlag(command, args, "--json",
          "say what was written and what the colours were taken as in JSON (on standard "
          "error with -o -)");
}

// Once the output is complete: what the picture's colours were taken as, on
// standard output (standard error when the output goes there); with --json
// that and what was written, as one JSON object.
void SayColoursTakenAs(const Arguments &args, const std::string &output, const ImageSource &source,
                       const std::string &used) {
  // The note must stay out of standard output when the picture goes there, or it would end up in
  // the image data.
  FILE *const to = IsStandardStream(output) ? stderr : stdout;
  if (args.flags.count("--json")) {
    // The size is that of the source OpenInput returned, after --fit or the paper options have
    // been applied, and not that of the input file.
    nlohmann::ordered_json said = {{"input", args.positional[0]},
                                   {"output", output},
                                   {"width", source.width},
                                   {"height", source.height},
                                   {"colours_taken_as", used}};
    if (auto it = args.values.find("--page"); it != args.values.end()) {
      // stoi is given a text that has already passed: OpenInput ran the same option through
      // ParseNumber with the range 1..65535 before this point.
      said["page"] = std::stoi(it->second);
    }
    std::fprintf(to, "%s\n", said.dump(2).c_str());
    return;
  }
  if (args.flags.count("--quiet")) return;
  std::fprintf(to, "%s: colours taken as %s\n", source.name.c_str(), used.c_str());
}

// The steps go from cheap to costly: the options, then the clash of output and input, then the
// profile, then the picture. A refusal therefore comes before the output is touched.
int RunPreview(const Arguments &args) {
  if (args.positional.size() != 1) throw UsageError{"'preview' takes one INPUT"};
  const std::string output = OutputOption(args, "preview");
  JobOptions options;
  ParseAdjustments(args, options.adjustments);
  const ValidJob job = ValidateOptions(options);
  int32_t sharpness = 0;
  if (auto it = args.values.find("--sharpness"); it != args.values.end()) {
    sharpness = static_cast<int32_t>(ParseNumber("--sharpness", it->second, kSharpnessRange));
  }
  if (!RefuseOutputsThatAreInputs(args.positional, {output})) return kExitFailure;
  std::unique_ptr<InputProfile> inputProfile;
  if (!LoadInputProfile(args, &inputProfile)) return kExitFailure;
  std::string used;
  std::unique_ptr<ImageSource> source =
      OpenInput(args.positional[0], args, job, inputProfile.get(), &used);
  if (!source) return kExitFailure;
  // The source goes along to be read while the preview is written, so a picture whose start was
  // fine can still fail at this step.
  if (const Status written = WritePreviewPicture(*source, job, sharpness, output); !written.ok()) {
    std::fprintf(stderr, "virudozi: %s\n", written.message.c_str());
    return kExitFailure;
  }
  SayColoursTakenAs(args, output, *source, used);
  return 0;
}

// ---- translate --------------------------------------------------------------

void DefineTranslate(CLI::App *command, Arguments *args) {
  AddOperands(command, args, "INPUT", "the picture");
  AddOutput(command, args,
            "the PAM to write: one channel per ink, 0 = no ink; - for standard output");
  AddPage(command, args);
  // This already brings the options of AddFit and AddAdjustments. Adding them here again, as
  // DefinePreview does, would define the same names twice, which CLI11 answers with an exception.
  AddJobOptions(command, args);
  AddInputProfile(command, args);
  AddFlag(command, args, "--quiet", "no line saying what the colours were taken as");
  AddFlag(command, args, "--json",
          "say what was written and what the colours were taken as in JSON (on standard "
          "error with -o -)");
}

// Follows RunPreview but also needs a resource set, since the ink values come from its tables. The
// clash check stands before LoadResources because making the default set for the first time takes
// a while.
int RunTranslate(const Arguments &args) {
  if (args.positional.size() != 1) throw UsageError{"'translate' takes one INPUT"};
  const std::string output = OutputOption(args, "translate");
  const ValidJob job = ParseJob(args);
  if (!RefuseOutputsThatAreInputs(args.positional, {output})) return kExitFailure;
  ResourceSet imported;
  const ResourceSet *resources = nullptr;
  if (!LoadResources(args, &imported, &resources)) return kExitFailure;
  std::unique_ptr<InputProfile> inputProfile;
  if (!LoadInputProfile(args, &inputProfile)) return kExitFailure;
  std::string used;
  std::unique_ptr<ImageSource> source =
      OpenInput(args.positional[0], args, job, inputProfile.get(), &used);
  if (!source) return kExitFailure;
  if (const Status written = WriteInkValues(*source, *resources, job, output); !written.ok()) {
    std::fprintf(stderr, "virudozi: %s\n", written.message.c_str());
    return kExitFailure;
  }
  SayColoursTakenAs(args, output, *source, used);
  return 0;
}

// ---- resources, testpage ----------------------------------------------------

// The choices of the calibration, as options of the commands that make
// look-up tables.
void AddCalibrationOptions(CLI::App *command, Arguments *args) {
  // The options come from a single table, which ParseCalibration and ChoosesCalibration walk as
  // well. An option added to the table thus appears in the help and is read without a change here.
  for (const CalibrationOption &option : CalibrationOptions()) {
    AddValue(command, args, option.name, option.valueName, option.help);
  }
}

// Options not given keep the values of a fresh CalibrationParameters. Each text is checked by
// SetCalibrationOption, whose reason becomes the usage error unchanged.
CalibrationParameters ParseCalibration(const Arguments &args) {
  CalibrationParameters parameters;
  for (const CalibrationOption &option : CalibrationOptions()) {
    auto it = args.values.find(option.name);
    if (it == args.values.end()) continue;
    std::string failure = SetCalibrationOption(option.name, it->second, &parameters);
    if (!failure.empty()) throw UsageError{failure};
  }
  return parameters;
}

// True as soon as one option is present, even if its value equals the default. RunResourcesExport
// then calibrates anew instead of writing the default set.
bool ChoosesCalibration(const Arguments &args) {
  for (const CalibrationOption &option : CalibrationOptions()) {
    if (args.values.count(option.name)) return true;
  }
  return false;
}

// --inks of the commands that write a set: 0 (every ink count) without it.
int ParseSetInks(const Arguments &args) {
  auto it = args.values.find("--inks");
  if (it == args.values.end()) return 0;
  // The length is tested first, so "14" and "06" are refused. Subtracting '0' turns a digit's
  // character into its number: '6' becomes 6. Other characters give numbers that IsInkCount has to
  // turn down.
  if (it->second.size() != 1 || !IsInkCount(it->second[0] - '0')) {
    throw UsageError{"--inks: '" + it->second + "' is not 1, 4 or 6"};
  }
  return it->second[0] - '0';
}

// 0 is what ParseSetInks returns without --inks, and it stands for all three ink counts.
std::string InksText(int inks) {
  return inks == 0 ? "1, 4 and 6 inks" : inks == 1 ? "1 ink" : std::to_string(inks) + " inks";
}

// Calibrates the set for `profile` and writes it into `dir` with the print
// model it was made for; `about` heads its README.
int WriteCalibratedSet(const PrintProfile &profile, const CalibrationParameters &parameters,
                       int inks, const std::string &dir, const std::string &about) {
  std::printf("calibrating the look-up tables for %s (%s): this takes a while\n",
              profile.name().c_str(), InksText(inks).c_str());
  // When standard output is a pipe or a file its text is buffered. Without the flush, the note
  // that this takes a while could appear after the wait it announces.
  std::fflush(stdout);
  ResourceSet set;
  // One string carries the reason of either step. The export runs only if it is still empty, so a
  // failed calibration writes no set.
  std::string failure = MakeProfileResources(profile, parameters, inks, &set);
  if (failure.empty()) failure = ExportResources(set, dir, about, PrintModelFiles(profile));
  if (!failure.empty()) {
    std::fprintf(stderr, "virudozi: %s\n", failure.c_str());
    return kExitFailure;
  }
  std::printf("wrote %zu resources, %s, %s and README.txt to %s\n", set.items.size(),
              kPrintProfileFile, kPrintModelFile, dir.c_str());
  return 0;
}

// A folder that would mix the set's files with another set's is refused
// before the long calibration (the set's file names are known).
bool RefuseForeignFolder(int inks, const std::string &dir) {
  const std::string failure = ForeignResources(inks, dir);
  if (failure.empty()) return true;
  std::fprintf(stderr, "virudozi: %s (nothing was written)\n", failure.c_str());
  return false;
}

void DefineResourcesExport(CLI::App *command, Arguments *args) {
  // The folder is the operand here, as export has no input. The two commands that make a set from
  // a file take that file as the operand and the folder with -o.
  AddOperands(command, args, "DIR", "the folder to write (created if needed)");
  AddCalibrationOptions(command, args);
}

void DefineTestPage(CLI::App *command, Arguments *args) {
  // No operand is defined. A stray word is refused by Leftover, and one after "--" by the
  // TakesOperands test in Main.
  AddOutput(command, args, "the PNG to write, - for standard output");
  AddValue(command, args, "--size", "WxH", "the chart's size in pixels (default A4 at 720 dpi)");
}

int RunResourcesExport(const Arguments &args) {
  if (args.positional.size() != 1) throw UsageError{"usage: virudozi resources export DIR"};
  // There are two ways to a set. Without a calibration option the default set is written as it
  // stands; with one, new tables are made from the default print profile for all ink counts, which
  // is the 0 passed below.
  if (ChoosesCalibration(args)) {
    // Other choices than the default set's: its tables made anew with them.
    const CalibrationParameters parameters = ParseCalibration(args);
    std::string error;
    // The pointer is borrowed, not owned. Null means that the default profile could not be used,
    // with the reason in `error`.
    const PrintProfile *profile = DefaultPrintProfile(&error);
    if (profile == nullptr) {
      std::fprintf(stderr, "virudozi: %s\n", error.c_str());
      return kExitFailure;
    }
    return WriteCalibratedSet(*profile, parameters, 0, args.positional[0],
                              ProfileResourcesAbout(*profile, parameters, 0,
                                                    "the default set made with other choices by "
                                                    "'virudozi resources export'"));
  }
  const ResourceSet &set = DefaultResources();
  std::string failure = ExportResources(set, args.positional[0], "Made as " + set.origin + ".");
  if (!failure.empty()) {
    std::fprintf(stderr, "virudozi: %s\n", failure.c_str());
    return kExitFailure;
  }
  std::printf("wrote %zu resources and README.txt to %s\n", DefaultResources().items.size(),
              args.positional[0].c_str());
  return 0;
}

void DefineResourcesFromIcc(CLI::App *command, Arguments *args) {
  AddOperands(command, args, "PROFILE", "the printer's CMYK output profile (ICC)");
  AddOutput(command, args, "the folder to write the set into (created if needed)");
  AddValue(command, args, "--inks", "1|4|6",
           "only the resources of jobs with this many inks (default: 1, 4 and 6)");
  AddCalibrationOptions(command, args);
}

int RunResourcesFromIcc(const Arguments &args) {
  if (args.positional.size() != 1) {
    throw UsageError{"usage: virudozi resources from-icc PROFILE -o DIR [--inks 1|4|6]"};
  }
  const std::string dir = OutputOption(args, "resources from-icc");
  // Not read through ParseJob, because a missing --inks means something else here: all three ink
  // counts rather than a job's default of four.
  const int inks = ParseSetInks(args);
  const CalibrationParameters parameters = ParseCalibration(args);
  std::string error;
  std::unique_ptr<PrintProfile> profile = PrintProfile::Load(args.positional[0], &error);
  if (!profile) {
    std::fprintf(stderr, "virudozi: %s\n", error.c_str());
    return kExitFailure;
  }
  // The last check before the long part. The options and the profile have passed by now, so what
  // follows starts with input that was at least readable.
  if (!RefuseForeignFolder(inks, dir)) return kExitFailure;
  return WriteCalibratedSet(
      *profile, parameters, inks, dir,
      ProfileResourcesAbout(*profile, parameters, inks, "made by 'virudozi resources from-icc'"));
}

// ---- measurements -----------------------------------------------------------

void DefineResourcesFromMeasurements(CLI::App *command, Arguments *args) {
  AddOperands(command, args, "MEASURED",
              "the measurements (CGATS .ti3, CMYK device values and XYZ or L*a*b*) of a chart "
              "'virudozi target' printed");
  AddOutput(command, args, "the folder to write the set into (created if needed)");
  AddValue(command, args, "--inks", "4|6",
           "the inks the chart was printed with ('virudozi target --inks'), and the jobs the "
           "set serves (default 4)");
  AddValue(command, args, "--method", "threshold|matrix|diffusion|combined",
           "the method the chart was printed with (default: the ink count's own)");
  AddValue(command, args, "--resolution", "HxV",
           "the resolution the chart was printed at (default 720x720)");
  AddValue(command, args, "--fit-quality", "low|medium|high",
           "how closely colprof fits the profile, at the cost of time (default medium)");
  AddCalibrationOptions(command, args);
}

// The job a chart was printed with, from the options named `inks`,
// `method` and `resolution` (--inks 4|6 and the job options' own).
ValidJob ParseChartJob(const Arguments &args, const std::string &inks, const std::string &method,
                       const std::string &resolution) {
  // A made-up command line that holds just the job's own option names, so that ParseJob can do the
  // checking. Adjustments and the sub-mode are not copied, so a chart is printed without the first
  // and with the default of the second.
  Arguments job;
  // Set first so that the chart has four inks unless the option says six. One ink is refused
  // below, since a chart is made of CMYK values.
  job.values["--inks"] = "4";
  if (auto it = args.values.find(inks); it != args.values.end()) {
    if (it->second != "4" && it->second != "6") {
      throw UsageError{inks + ": '" + it->second + "' is not 4 or 6 (a chart is CMYK)"};
    }
    job.values["--inks"] = it->second;
  }
  for (const std::string &name : {method, resolution}) {
    if (auto it = args.values.find(name); it != args.values.end()) {
      // Files the caller's option under the name ParseJob looks for, whatever the caller calls it.
      job.values[name == method ? "--method" : "--resolution"] = it->second;
    }
  }
  try {
    return ParseJob(job);
  } catch (const UsageError &error) {
    // Its own option's name, not the job's.
    std::string message = error.message;
    // ParseJob's messages start with the option's name, and rfind with position 0 matches at the
    // start alone. The name found there is exchanged for the caller's; a message that starts
    // otherwise stays as it is.
    for (const auto &[from, to] :
         {std::pair<std::string, std::string>{"--method", method}, {"--resolution", resolution}}) {
      if (message.rfind(from, 0) == 0) message = to + message.substr(from.size());
    }
    throw UsageError{message};
  }
}

// A missing option and "medium" share one branch, which is where the default named in the help is
// really decided.
FitQuality ParseFitQuality(const Arguments &args) {
  auto it = args.values.find("--fit-quality");
  if (it == args.values.end() || it->second == "medium") return FitQuality::kMedium;
  if (it->second == "low") return FitQuality::kLow;
  if (it->second == "high") return FitQuality::kHigh;
  throw UsageError{"--fit-quality: '" + it->second + "' is not low, medium or high"};
}

int RunResourcesFromMeasurements(const Arguments &args) {
  if (args.positional.size() != 1) {
    throw UsageError{"usage: virudozi resources from-measurements MEASURED.ti3 -o DIR"};
  }
  const std::string dir = OutputOption(args, "resources from-measurements");
  const CalibrationParameters parameters = ParseCalibration(args);
  // Read with the same function and option names as in RunTarget. A chart printed with the
  // defaults of 'target' therefore needs no options here, and one printed with others needs the
  // same ones repeated, since the fit takes this job as the one behind the measurements.
  const ValidJob printed = ParseChartJob(args, "--inks", "--method", "--resolution");
  const FitQuality quality = ParseFitQuality(args);
  // The set is made for the chart's ink count alone, not for all three as 'from-icc' does without
  // --inks.
  const int inks = printed.options.inks;
  const std::string &file = args.positional[0];
  Measurements measurements;
  std::string error;
  if (!ReadMeasurements(file, &measurements, &error)) {
    std::fprintf(stderr, "virudozi: %s (nothing was written)\n", error.c_str());
    return kExitFailure;
  }
  if (!RefuseForeignFolder(inks, dir)) return kExitFailure;
  std::printf("fitting the print model to the %zu patches of %s\n", measurements.patches.size(),
              file.c_str());
  // As in WriteCalibratedSet, the note has to be out before the slow step begins.
  std::fflush(stdout);
  MeasuredPrinter printer;
  // `error` is used anew here: this call returns its reason, and an empty text means that the
  // printer was fitted.
  error = FitMeasuredPrinter(measurements, printed, parameters, quality, &printer);
  if (!error.empty()) {
    std::fprintf(stderr, "virudozi: %s (nothing was written)\n", error.c_str());
    return kExitFailure;
  }
  char fit[200];
  // Kept as text because it is used twice: it is printed now and also ends the origin text that
  // goes to the set's README.
  std::snprintf(fit, sizeof fit,
                "the profile fits the measurements to %.2f dE00 on average, %.2f at most",
                printer.meanResidual, printer.maxResidual);
  std::printf("%s\n", fit);
  const JobOptions &job = printed.options;
  const std::string origin =
      "made by 'virudozi resources from-measurements' from " + file + ", " +
      std::to_string(measurements.patches.size()) + " patches of a chart printed with " +
      std::to_string(job.inks) + " inks by " + MethodName(job.method) + " at " +
      std::to_string(job.resolution1) + "x" + std::to_string(job.resolution2) +
      " dpi; the profile fitted by ArgyllCMS's colprof; " + fit;
  return WriteCalibratedSet(*printer.profile, parameters, inks, dir,
                            ProfileResourcesAbout(*printer.profile, parameters, inks, origin));
}

void DefineTarget(CLI::App *command, Arguments *args) {
  AddOperands(command, args, "CHART",
              "the chart (CGATS .ti1 or .ti2 with CMYK or CMYKcm device values; default: a "
              "built-in chart of 299 patches)");
  AddOutput(command, args, "the folder to write the chart, its picture, planes and page into");
  AddValue(command, args, "--inks", "4|6", "the inks to print with (default 4)");
  AddValue(command, args, "--method", "threshold|matrix|diffusion|combined",
           "the halftoning method (default: the ink count's own)");
  AddValue(command, args, "--resolution", "HxV", ResolutionHelp());
  AddValue(command, args, "--patch-size", "N",
           "dots per patch side, " + std::to_string(kMinPatchSide) + ".." +
               std::to_string(kMaxPatchSide) + " (default 96)");
  AddValue(command, args, "--columns", "N", "patches side by side, 1..256 (default 16)");
  // Picks the two calibration options that matter for printing a chart out of the common table, so
  // their names and help agree with those of the 'resources' commands. RunTarget reads exactly
  // these two.
  for (const CalibrationOption &option : CalibrationOptions()) {
    if (std::string(option.name) == "--light-alone" || std::string(option.name) == "--light-end") {
      AddValue(command, args, option.name, option.valueName,
               std::string(option.help) + "; a CMYK chart's cyan and magenta print along it");
    }
  }
  AddValue(command, args, "--print-profile", "FILE",
           "the CMYK printer profile (ICC) the planes' preview.png is simulated with (default " +
               DefaultProfileText() + ")");
}

int RunTarget(const Arguments &args) {
  if (args.positional.size() > 1) throw UsageError{"'target' takes at most one CHART"};
  const std::string dir = OutputOption(args, "target");
  const ValidJob job = ParseChartJob(args, "--inks", "--method", "--resolution");
  TargetLayout layout;
  if (auto it = args.values.find("--patch-size"); it != args.values.end()) {
    layout.side = static_cast<uint32_t>(
        ParseNumber("--patch-size", it->second, kMinPatchSide, kMaxPatchSide));
  }
  if (auto it = args.values.find("--columns"); it != args.values.end()) {
    layout.columns = static_cast<uint32_t>(ParseNumber("--columns", it->second, 1, 256));
  }
  // The built-in chart is in place first and is replaced only if a CHART was named. A chart that
  // cannot be read ends the command instead of falling back to this one.
  Chart chart = DefaultChart();
  std::string error;
  if (!args.positional.empty() && !ReadChart(args.positional[0], &chart, &error)) {
    std::fprintf(stderr, "virudozi: %s (nothing was written)\n", error.c_str());
    return kExitFailure;
  }
  // This command defines no --resources, so that part of LoadPrintProfile is skipped and the
  // result is the profile named by --print-profile or the default.
  std::shared_ptr<const PrintProfile> printProfile = LoadPrintProfile(args);
  if (!printProfile) return kExitFailure;
  CalibrationParameters split;
  for (const char *name : {"--light-alone", "--light-end"}) {
    if (auto it = args.values.find(name); it != args.values.end()) {
      if (std::string failure = SetCalibrationOption(name, it->second, &split); !failure.empty()) {
        throw UsageError{failure};
      }
    }
  }
  TargetPage page;
  // The uncalibrated set matters here. The chart is measured to learn what raw ink amounts give on
  // paper, and calibrated tables would change those amounts before they are printed.
  error = page.Make(chart, job, split, layout, UncalibratedResources());
  if (!error.empty()) {
    std::fprintf(stderr, "virudozi: %s (nothing was written)\n", error.c_str());
    return kExitFailure;
  }
  TargetFiles files;
  // From this call on files may exist in the folder, so its failure message, unlike those above,
  // does not claim that nothing was written.
  error = WriteTarget(chart, page, layout, job, *printProfile, dir, &files);
  if (!error.empty()) {
    std::fprintf(stderr, "virudozi: %s\n", error.c_str());
    return kExitFailure;
  }
  std::printf("%zu patches of %u dots, %u x %u dots, %d inks, %s, printed raw:\n",
              chart.patches.size(), layout.side, page.width(), page.height(), job.options.inks,
              MethodName(job.options.method));
  std::printf("  chart            %s\n", files.chart.c_str());
  std::printf("  picture          %s%s\n", files.picture.c_str(),
              page.inkValues() ? " (CMYK ink values)" : "");
  // An empty name means that this kind of job has no such file. A picture printed through tables
  // comes with its resources, a picture of CMYK ink values with a raster page for the queues.
  if (!files.resources.empty()) {
    std::printf("  its resources    %s (virudozi halftone %s --resources %s)\n",
                files.resources.c_str(), files.picture.c_str(), files.resources.c_str());
  }
  if (!files.raster.empty()) std::printf("  page for queues  %s\n", files.raster.c_str());
  for (const std::string &plane : files.planes)
    std::printf("  plane            %s\n", plane.c_str());
  return 0;
}

int RunTestPage(const Arguments &args) {
  if (!args.positional.empty()) throw UsageError{"'testpage' takes no INPUT"};
  const std::string output = OutputOption(args, "testpage");
  // A4 is 210 x 297 mm. 210 / 25.4 x 720 is 5952.8 and 297 / 25.4 x 720 is 8418.9, each rounded to
  // the nearest dot.
  uint32_t width = 5953, height = 8419;  // A4 at 720 dpi
  if (auto it = args.values.find("--size"); it != args.values.end()) {
    ParseSize("--size", it->second, &width, &height);
  }
  std::string failure = WriteTestPage(output, width, height);
  if (!failure.empty()) {
    std::fprintf(stderr, "virudozi: %s\n", failure.c_str());
    return kExitFailure;
  }
  // With the page on standard output, the note goes to standard error.
  std::fprintf(IsStandardStream(output) ? stderr : stdout, "wrote %s (%u x %u)\n",
               IsStandardStream(output) ? "the test page" : output.c_str(), width, height);
  return 0;
}

// ---- check-colour -------------------------------------------------------------

void DefineCheckColour(CLI::App *command, Arguments *args) {
  AddValue(command, args, "--inks", "1|4|6", "only this number of inks (default: 1, 4 and 6)");
  AddValue(command, args, "--method", "M",
           "only this method: diffusion, matrix or combined (default: diffusion and matrix, "
           "and combined with four inks)");
  AddValue(command, args, "--resolution", "HxV", ResolutionHelp());
  AddValue(command, args, "--sub-mode", "N",
           "the settings' sub-mode, " + RangeText(kSubModeRange) +
               " (default 0; 1 at 720x1440 picks the ratio-2 kernels)");
  AddValue(command, args, "--resources", "DIR", "a resource set written by 'resources export'");
  AddValue(
      command, args, "--print-profile", "FILE",
      "the CMYK printer profile (ICC) of the print model (default " + DefaultProfileText() + ")");
  AddFlag(command, args, "--patches", "the table of every patch too");
  AddFlag(command, args, "--grain", "only the grain of flat tints (a table of tints by job)");
  AddFlag(command, args, "--ramps", "only the tone ramps (a row per job)");
  AddFlag(command, args, "--ink-sets",
          "instead, list the print model's colour of every set of inks (--inks, default 4)");
}

int RunCheckColour(const Arguments &args) {
  // Goes through ParseJob to get the same checks and messages as a real job. Its defaults are used
  // for the resolution and the sub-mode.
  const JobOptions job = ParseJob(args).options;
  CheckColourOptions options;
  options.resolution1 = job.resolution1;
  options.resolution2 = job.resolution2;
  options.subMode = job.subMode;
  // The inks and the method are copied only if they were given. ParseJob fills both in regardless,
  // and taking its defaults would narrow a check meant to cover several kinds of job to a single
  // one.
  if (args.values.count("--inks")) options.inks = job.inks;
  if (args.values.count("--method")) {
    if (job.method == Method::kThreshold) {
      throw UsageError{
          "check-colour --method: threshold is not checked (diffusion, matrix or "
          "combined)"};
    }
    options.method = job.method;
    // The combined method prints four inks only.
    if (job.method == Method::kCombined) options.inks = 4;
  }
  options.patches = args.flags.count("--patches") > 0;
  options.inkSets = args.flags.count("--ink-sets") > 0;
  options.grainOnly = args.flags.count("--grain") > 0;
  options.rampsOnly = args.flags.count("--ramps") > 0;
  ResourceSet imported;
  const ResourceSet *resources = nullptr;
  if (!LoadResources(args, &imported, &resources)) return kExitFailure;
  std::shared_ptr<const PrintProfile> profile = LoadPrintProfile(args);
  if (!profile) return kExitFailure;
  // The returned number becomes the exit status as it is.
  return CheckColour(*resources, *profile, options, stdout);
}

// A command of the tool: its options as CLI11 knows them, and what runs it.
struct Command {
  // Belongs to the CLI11 tree built in Main and is valid as long as that tree. Main finds the
  // command to run by comparing this pointer with the one ChosenApp returns.
  CLI::App *app;
  // Returns the exit status. It may throw UsageError, which Main catches around the call.
  int (*run)(const Arguments &);
};

// "virudozi resources export" for the export command.
std::string CommandPath(const CLI::App *app) {
  // Walks up to the tool, putting each parent's name in front: "export", then "resources export",
  // then "virudozi resources export".
  std::string path = app->get_name();
  for (const CLI::App *parent = app->get_parent(); parent != nullptr;
       parent = parent->get_parent()) {
    path = parent->get_name() + " " + path;
  }
  return path;
}

// The deepest command the arguments chose (the tool itself if none).
const CLI::App *ChosenApp(const CLI::App *app) {
  // Called without a filter, get_subcommands lists the commands that were parsed, not those
  // defined. Main allows one per level, so following the first entry leads to the innermost
  // choice.
  const std::vector<CLI::App *> &chosen = app->get_subcommands();
  return chosen.empty() ? app : ChosenApp(chosen.front());
}

bool TakesOperands(const CLI::App *app) {
  // A positional is an option that CLI11 knows by a bare name without dashes, which is what
  // AddOperands defines.
  for (const CLI::Option *option : app->get_options()) {
    if (option->get_positional()) return true;
  }
  return false;
}

// What CLI11 left over, as the message of a usage error ("" if nothing).
std::string Leftover(const CLI::App *tool, const CLI::App *app,
                     const std::vector<Command> &commands) {
  // Commands are created with allow_extras, so CLI11 collects the words it does not know instead
  // of refusing them. Passing true also gathers those left in the subcommands. Just the first one
  // is reported.
  std::vector<std::string> extras = tool->remaining(true);
  if (extras.empty()) return "";
  const std::string &extra = extras.front();
  // A lone "-" stands for standard input or output and is not treated as an option.
  if (extra.size() > 1 && extra[0] == '-') {
    // "--page=3" is cut to "--page", as the names are looked up without a value.
    const std::string name = extra.substr(0, extra.find('='));
    // Looks for the option among the other commands to give a more helpful message: 'halftone
    // --page 2' is told that --page does not apply to 'halftone', rather than that the option is
    // unknown.
    for (const Command &command : commands) {
      if (command.app != app && command.app->get_option_no_throw(name) != nullptr) {
        return name + " does not apply to '" + app->get_name() + "'";
      }
    }
    return "unknown option " + name;
  }
  // The tool itself and a group such as 'resources' expect a command's name, so a stray word there
  // is a mistyped command. Passing an empty filter lists the commands that are defined, in
  // contrast to the plain call in ChosenApp.
  if (app->get_parent() == nullptr || !app->get_subcommands({}).empty()) {
    std::string message = "unknown command '";
    if (app->get_parent() != nullptr) message += app->get_name() + " ";
    message += extra + "'";
    if (app->get_parent() != nullptr) {
      message += " (the commands are:";
      for (const CLI::App *sub : app->get_subcommands({})) message += " " + CommandPath(sub);
      message += ")";
    }
    return message;
  }
  return "'" + app->get_name() + "' does not take '" + extra + "'";
}

// ---- help ---------------------------------------------------------------------

// `text` broken into lines of at most `width` columns at spaces (a word
// longer than that keeps its own line); its own line breaks are kept.
std::string Wrapped(const std::string &text, size_t width) {
  std::string out, line;
  // Moves the current line to the result without a line break. The callers add the break, so the
  // wrapped text does not end with one of its own.
  auto flush = [&] {
    out += line;
    line.clear();
  };
  size_t start = 0;
  // The equal sign lets the loop finish the last word. A text that ends in a separator gets one
  // more pass with an empty word, after which `start` lies past the end and the loop stops.
  while (start <= text.size()) {
    size_t end = text.find_first_of(" \n", start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // The 1 counts the space between the words. At a width of 10, "hello" and "world" need 5 + 1 +
    // 5 = 11 columns, so "world" starts a new line. An empty line takes its word whatever the
    // length.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      flush();
      out += "\n";
    } else if (!line.empty()) {
      line += " ";
    }
    line += word;
    if (end < text.size() && text[end] == '\n') {
      flush();
      out += "\n";
    }
    start = end + 1;
  }
  flush();
  return out;
}

// CLI11's help with its descriptions wrapped so that no line runs past 80
// columns, in a terminal as in the manual page made from it.
// $COLUMNS narrows it (the manual page's indented sections take 72).
class WrappingFormatter : public CLI::Formatter {
 public:
  WrappingFormatter() {
    // Values outside 60..79 are ignored: 72 narrows the help to 72 columns, while 120 leaves it at
    // 80. A text without a number counts as 0 for strtol and is ignored as well.
    if (const char *columns = std::getenv("COLUMNS"); columns != nullptr) {
      const long asked = std::strtol(columns, nullptr, 10);
      if (asked >= 60 && asked < 80) width_ = static_cast<size_t>(asked);
    }
  }
  std::string make_option_desc(const CLI::Option *option) const override {
    // The description stands to the right of the names, so it gets the full width less that
    // column. With names 30 columns wide, 80 leaves 50 for the text.
    return Wrapped(CLI::Formatter::make_option_desc(option), width_ - get_column_width());
  }
  // Lays out the name and the description with CLI11's own helper, so that the description can be
  // wrapped before it is placed and the columns still line up with the options.
  std::string make_subcommand(const CLI::App *sub) const override {
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_display_name(true),
                             Wrapped(sub->get_description(), width_ - get_column_width()),
                             get_column_width());
    return out.str();
  }
  std::string make_description(const CLI::App *app) const override {
    return Wrapped(CLI::Formatter::make_description(app), width_);
  }
  std::string make_footer(const CLI::App *app) const override {
    // An empty footer stays an empty string; the line break is added only behind a real text.
    const std::string footer = app->get_footer();
    return footer.empty() ? std::string() : Wrapped(footer, width_) + "\n";
  }

 private:
  // Lies in 60..80. The subtractions above are unsigned, so it must stay larger than the column of
  // names, or they would wrap round to a huge width.
  size_t width_ = 80;
};

// Points to the help of the innermost command that was recognised. A mistake after 'virudozi
// resources' names 'virudozi resources --help', which lists its commands, and one in a command
// without subcommands is told that its options are listed.
int UsageFailure(const CLI::App *app, const std::string &message) {
  std::string where = CommandPath(app);
  std::fprintf(stderr, "virudozi: %s\n(%s --help lists %s)\n", message.c_str(), where.c_str(),
               app->get_subcommands({}).empty() ? "its options" : "its commands");
  return kExitUsage;
}

// Works in three stages: it defines the commands, lets CLI11 sort the words, and then runs the
// chosen command. CLI11 stops the run for help and malformed options; unknown words and bad values
// are judged in the last stage, where the messages can name the command.
int Main(int argc, char **argv) {
  CLI::App tool{
      "Halftones images as an ink-jet printer driver does: colour matching, dot "
      "planes and a simulated print.",
      "virudozi"};
  // A command copies the formatter and the option defaults from its parent when it is added. Both
  // therefore have to be set before the first command is defined, or its help would not be wrapped
  // and its repeated options would follow CLI11's own rule.
  tool.formatter(std::make_shared<WrappingFormatter>());
  // An option given twice counts once, with its last value.
  tool.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // None is allowed so that a missing command reaches the message at the end of this function, and
  // at most one so that ChosenApp has a single path to follow.
  tool.require_subcommand(0, 1);
  // Keeps unknown words instead of throwing, so that Leftover can word the message.
  tool.allow_extras();
  tool.footer(
      "Each command has its own options: virudozi COMMAND --help. Exit status: 0 success, "
      "1 a job failed, 2 a usage error.");
  bool version = false;
  tool.add_flag("--version", version, "print the version and stop");

  // Shared by every command. The option callbacks hold a pointer to it, so it must stay in place
  // until parsing is over.
  Arguments args;
  std::vector<Command> commands;
  // Defines a command and records its Run function together, so that a command in the help cannot
  // lack the entry the dispatch below looks for. It returns the command so that a footer can be
  // attached.
  auto add = [&](CLI::App *parent, const char *name, const char *description,
                 void (*define)(CLI::App *, Arguments *), int (*run)(const Arguments &)) {
    CLI::App *command = parent->add_subcommand(name, description);
    command->allow_extras();
    define(command, &args);
    commands.push_back({command, run});
    return command;
  };
  add(&tool, "halftone", "dot planes (PBM or TIFF) and preview.png of each page", DefineHalftone,
      RunHalftone)
      ->footer(InputFormatsHelp(true));
  add(&tool, "preview", "the picture with the job's colour adjustments, as a PNG", DefinePreview,
      RunPreview)
      ->footer(InputFormatsHelp(false));
  add(&tool, "translate", "ink values of each pixel (PAM, one channel per ink)", DefineTranslate,
      RunTranslate)
      ->footer(InputFormatsHelp(false));
  // A group without a Run function. It is not entered in `commands`, so choosing it alone ends in
  // the message that lists what it offers.
  CLI::App *resources = tool.add_subcommand("resources", "the resource set the jobs use");
  resources->require_subcommand(0, 1);
  resources->allow_extras();
  add(resources, "export", "write the default resource set and a README into DIR",
      DefineResourcesExport, RunResourcesExport);
  add(resources, "from-icc",
      "write a resource set calibrated for the CMYK printer profile PROFILE into -o DIR "
      "(as 'export' does for the default profile; about 14 s of CPU, 7 s on two cores)",
      DefineResourcesFromIcc, RunResourcesFromIcc)
      ->footer(
          "Use the set with --resources DIR --print-profile PROFILE. A profile that is not "
          "a CMYK output (printer) profile, or is damaged, is refused and nothing is "
          "written.");
  add(resources, "from-measurements",
      "write a resource set calibrated for the printer a chart's measurements MEASURED "
      "describe into -o DIR (the profile fitted by ArgyllCMS's colprof)",
      DefineResourcesFromMeasurements, RunResourcesFromMeasurements)
      ->footer(
          "Print the chart with 'virudozi target', measure it (ArgyllCMS's chartread or "
          "scanin), then make the set from the .ti3. Measurements that are not CGATS, lack "
          "CMYK device or XYZ/L*a*b* columns, hold too few patches or impossible values are "
          "refused, naming the line, and nothing is written.");
  add(&tool, "target",
      "print a test chart raw, its ink amounts straight to the kernels, for measuring",
      DefineTarget, RunTarget)
      ->footer(
          "Writes target.ti1 (the patches and their layout), the picture (target.png with "
          "resources/ whose tables print it raw, or for four-ink error diffusion target.pam of "
          "CMYK ink values and target.ras, a CUPS raster page the queues print raw) and "
          "planes/.");
  add(&tool, "testpage", "a colour test chart (PNG)", DefineTestPage, RunTestPage);
  add(&tool, "check-colour",
      "print the ColorChecker chart and a grey ramp with the resources and measure them",
      DefineCheckColour, RunCheckColour);

  // Shows the help but counts as a usage error and writes to standard error. A script that lost
  // its arguments thus notices, whereas an explicit --help is a success.
  if (argc < 2) {
    std::fputs(tool.help().c_str(), stderr);
    return kExitUsage;
  }
  // Everything after "--" is an operand (a file name may start with '-');
  // they are added to the command's own after parsing.
  std::vector<std::string> words(argv + 1, argv + argc), operands;
  if (auto mark = std::find(words.begin(), words.end(), "--"); mark != words.end()) {
    // The operands are copied before the words are cut, since the erase removes them and makes
    // `mark` invalid. From 'halftone -o out -- -a.png' CLI11 sees just 'halftone -o out', and
    // "-a.png" waits in `operands`.
    operands.assign(mark + 1, words.end());
    words.erase(mark, words.end());
  }
  // "virudozi help [COMMAND...]" is "virudozi [COMMAND...] --help".
  if (!words.empty() && words.front() == "help") {
    words.erase(words.begin());
    words.push_back("--help");
  }
  std::reverse(words.begin(), words.end());  // CLI11 takes them from the back
  try {
    tool.parse(words);
  } catch (const CLI::CallForHelp &e) {
    // "virudozi NOSUCH --help" names the command it does not know rather
    // than answer with the help of another.
    if (std::string unknown = Leftover(&tool, ChosenApp(&tool), commands);
        unknown.rfind("unknown command", 0) == 0) {
      return UsageFailure(ChosenApp(&tool), unknown);
    }
    return tool.exit(e);
  } catch (const CLI::ArgumentMismatch &e) {
    // "-o: 1 required OUTPUT missing" says that the value is missing.
    std::string message = e.what();
    // Cuts CLI11's text at the colon, so that the example above becomes "-o needs a value". Other
    // mismatches keep their own wording.
    if (size_t colon = message.find(": 1 required "); colon != std::string::npos) {
      message = message.substr(0, colon) + " needs a value";
    }
    return UsageFailure(ChosenApp(&tool), message);
  } catch (const CLI::ParseError &e) {
    // This handler has to come after the two above. CallForHelp and ArgumentMismatch derive from
    // ParseError, and an earlier handler for the base would take them.
    return UsageFailure(ChosenApp(&tool), e.what());
  }
  // Answered before the leftover words are looked at, so --version works without a command and
  // whatever else was typed.
  if (version) {
    std::printf("virudozi %s\n", VIRUDOZI_VERSION_STRING);
    return 0;
  }
  const CLI::App *chosen = ChosenApp(&tool);
  try {
    // Parsing did not refuse unknown words, so it must be done before the command runs. Otherwise
    // a mistyped option would be dropped silently and the job done without it.
    std::string leftover = Leftover(&tool, chosen, commands);
    if (!leftover.empty()) throw UsageError{leftover};
    if (!operands.empty()) {
      // CLI11 did not see these words, so it could not refuse them for a command that takes no
      // files.
      if (!TakesOperands(chosen)) {
        throw UsageError{"'" + chosen->get_name() + "' does not take '" + operands.front() + "'"};
      }
      args.positional.insert(args.positional.end(), operands.begin(), operands.end());
    }
    // The function's status is returned directly. A UsageError it throws lands in the handler
    // below, which still knows `chosen`.
    for (const Command &command : commands) {
      if (command.app == chosen) return command.run(args);
    }
    // A group of commands without one of them, or nothing at all.
    std::string message = "'" + chosen->get_name() + "' needs a command:";
    for (const CLI::App *sub : chosen->get_subcommands({})) message += " " + sub->get_name();
    throw UsageError{message};
  } catch (const UsageError &error) {
    return UsageFailure(chosen, error.message);
  }
}
}  // namespace
}  // namespace vzt

// Puts the process-wide set-up and tear-down around Main. The signal handling is installed before
// a file can be written. The status is kept in a variable instead of being returned at once, so
// that the threads are ended after a failure by exception too.
int main(int argc, char **argv) {
  // A run ended by a signal leaves no temporary file behind; what killed
  // runs left is cleaned up by the next run into the same folder, which
  // says so.
  vzt::CleanUpOnSignals();
  // The notes go to standard error, which keeps standard output free for the image data of -o -.
  vzt::SetCleanUpNotes(
      [](const std::string &note) { std::fprintf(stderr, "virudozi: %s\n", note.c_str()); });
  int status;
  try {
    status = vzt::Main(argc, argv);
  } catch (const std::exception &error) {
    // The last stop for exceptions of the standard library and the code called, such as a failed
    // allocation. They end as an ordinary failure with status 1 instead of terminating the process
    // before the threads are ended.
    std::fprintf(stderr, "virudozi: %s\n", error.what());
    status = vzt::kExitFailure;
  }
  // The pool's threads end before the process does.
  vzt::EndThreads();
  return status;
}
