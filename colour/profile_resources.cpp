/*
 * Builds a resource set calibrated for one print profile, and writes and reads back the record of
 * that profile kept beside the set. Calibration runs on a full copy of the default resources,
 * which is then cut down to the jobs asked for; the check for foreign files makes the same cut on
 * an uncalibrated copy, since it compares only keys. The record is the profile's bytes plus a text
 * of ink response curves, and the text's writer and parser must agree on ink names and sample
 * count. Most failures come back as message text, where an empty string means success.
 */
#include "colour/profile_resources.h"

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <set>
#include <sstream>
#include <vector>

#include "colour/calibrate.h"
#include "colour/default_resources.h"
#include "files/read_file.h"

namespace vzt {
namespace {

// The rows of a mode table that serve jobs with `inks` inks, with the rest
// of the table (its comments, heading and lists) as it is. A row is a line
// of eight tab-separated columns starting with a number; the last is its
// row key (ModeRowKey: the number of inks, 100 more for the combined method).
std::string KeepRowsOf(const std::string &table, int inks) {
  std::istringstream in(table);
  std::string out, line;
  while (std::getline(in, line)) {
    std::vector<std::string> columns;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
    // A heading with eight columns fails the test on its first column, so it stays in the table
    // like any other line that is not a row.
    const bool row = columns.size() == 8 && !columns[0].empty() &&
                     columns[0].find_first_not_of("0123456789") == std::string::npos;
    // The limit of six digits keeps std::stoi below from overflowing, which would throw.
    const bool digits = !columns.empty() && !columns.back().empty() && columns.back().size() <= 6 &&
                        columns.back().find_first_not_of("0123456789") == std::string::npos;
    // A row whose key is not a plain number is dropped too, as it cannot be matched to an ink
    // count. With 4 inks, keys 4 and 104 both stay.
    if (row && (!digits || InksOfRowKey(std::stoi(columns[7])) != inks)) continue;
    out += line + "\n";
  }
  return out;
}

// Drops from `set` what jobs with `inks` inks (0: any) never reach from
// their mode table.
void KeepOnlyJobsOf(int inks, ResourceSet *set) {
  if (inks == 0) return;
  // One- and four-ink jobs share table 0, so keeping the right table is not enough: its rows are
  // filtered below as well.
  const int modeTable = inks == 6 ? 100 : 0;
  std::set<ResourceKey> keep;
  for (const DefaultLutSlot &slot : DefaultLutSlots()) {
    if (slot.inks == inks) keep.insert({ResourceKind::kLut, slot.lutId});
  }
  for (const ResourceKey &key : DefaultHalftoneResources(inks)) keep.insert(key);
  keep.insert({ResourceKind::kModeTable, modeTable});
  // erase returns the iterator after the removed item, so the loop advances exactly once either
  // way.
  for (auto it = set->items.begin(); it != set->items.end();) {
    it = keep.count(it->first) ? std::next(it) : set->items.erase(it);
  }
  Bytes &table = set->items[{ResourceKind::kModeTable, modeTable}];
  const std::string text = KeepRowsOf(std::string(table.begin(), table.end()), inks);
  table.assign(text.begin(), text.end());
}

}  // namespace

std::string MakeProfileResources(const PrintProfile &profile,
                                 const CalibrationParameters &parameters, int inks,
                                 ResourceSet *set) {
  if (inks != 0 && inks != 1 && inks != 4 && inks != 6) {
    return "a resource set serves one, four or six inks, not " + std::to_string(inks);
  }
  // The tables are calibrated in the whole default set (the halftone
  // resources they are measured with), then the set is cut down.
  ResourceSet made = UncalibratedResources();
  std::string failure = CalibrateTables(profile, parameters, inks, &made);
  // Returning here leaves the caller's set untouched; it is assigned only once everything has
  // succeeded.
  if (!failure.empty()) return profile.name() + ": " + failure;
  KeepOnlyJobsOf(inks, &made);
  made.origin = "the look-up tables calibrated for " + profile.name();
  *set = std::move(made);
  return "";
}

std::string ProfileResourcesAbout(const PrintProfile &profile,
                                  const CalibrationParameters &parameters, int inks,
                                  const std::string &origin) {
  std::ostringstream text;
  text << "Calibrated for the print profile " << profile.name() << " ('" << profile.description()
       << "'), for "
       << (inks == 0 ? "one-, four- and six-ink jobs" : std::to_string(inks) + "-ink jobs only")
       << " (" << origin << ").\n"
       << "The profile is kept here as " << kPrintProfileFile << " (" << kPrintModelFile
       << ": how the printer's dots print); jobs with --resources DIR simulate\n"
       << "the print with it unless told another --print-profile, and warn when that one\n"
       << "gives other colours.\n"
       << "Print with: virudozi halftone --resources DIR ...\n"
       << "Calibration: " << DescribeParameters(parameters) << ".\n";
  return text.str();
}

namespace {

// Indexed by ink channel in the order of InkResponse::printed. The writer and the parser both use
// these names, so renaming one makes print-model.txt files already written unreadable.
constexpr const char *kChannelNames[6] = {"cyan",  "magenta",    "yellow",
                                          "black", "light-cyan", "light-magenta"};

std::string ResponseText(const InkResponse &response) {
  std::ostringstream text;
  text << "# virudozi print model: the print profile the look-up tables were calibrated\n"
       << "# for, and how the printer's dots print: for each ink, the share of the area a\n"
       << "# tint prints as solid ink at dot shares 0, 1/" << InkResponse::kSteps
       << ", ..., 1 (none listed: as\n# the dots cover it).\n"
       << "profile " << kPrintProfileFile << "\n";
  // A position of 0 is left out: the parser accepts only values strictly between 0 and 1, and a
  // missing line leaves the field at its default 0.
  if (response.lightPosition > 0) {
    char value[32];
    std::snprintf(value, sizeof value, "%.6f", response.lightPosition);
    text << "# The profile's cyan and magenta are six-ink ramps of a light and a dark ink;\n"
         << "# a light ink alone prints as the profile's colour at this position of them.\n"
         << "light-position " << value << "\n";
  }
  for (int channel = 0; channel < 6; ++channel) {
    if (response.printed[channel].empty()) continue;
    text << "response " << kChannelNames[channel];
    for (double printed : response.printed[channel]) {
      char value[16];
      // Rounding to five decimals keeps a rising curve rising, though close neighbours may become
      // equal, and 0 and 1 survive exactly, as the parser's end checks need.
      std::snprintf(value, sizeof value, " %.5f", printed);
      text << value;
    }
    text << "\n";
  }
  return text.str();
}

// Reads the response lines of a print-model.txt; false with the reason
// (naming the line).
bool ParseResponse(const std::string &text, const std::string &name, InkResponse *response,
                   std::string *error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank and comment lines count too, so the number in a message is the line's place in the
    // file.
    ++number;
    std::istringstream words(line);
    std::string word;
    // The profile line is for readers only: the name on it is ignored, and RecordedPrintProfile
    // loads kPrintProfileFile whatever it says.
    if (!(words >> word) || word[0] == '#' || word == "profile") continue;
    auto fail = [&](const std::string &reason) {
      *error = name + ": line " + std::to_string(number) + ": " + reason;
      return false;
    };
    if (word == "light-position") {
      double position = 0;
      // Written as a negated range test so that a NaN, for which every comparison is false, is
      // refused too.
      if (!(words >> position) || !(position > 0 && position < 1)) {
        return fail("a light position lies between 0 and 1");
      }
      response->lightPosition = position;
      continue;
    }
    if (word != "response") {
      return fail("'" + word + "' is not 'profile', 'light-position' or 'response'");
    }
    std::string ink;
    words >> ink;
    int channel = -1;
    for (int c = 0; c < 6; ++c) {
      if (ink == kChannelNames[c]) channel = c;
    }
    if (channel < 0) return fail("'" + ink + "' is not an ink (cyan, ..., light-magenta)");
    std::vector<double> curve;
    for (double value; words >> value;) curve.push_back(value);
    // The reading loop stops at the first thing that is not a number. Reaching the end of the line
    // shows nothing was left over: "0.5%" stops at the percent sign and is refused. With kSteps at
    // 32 a curve needs 33 numbers.
    if (!words.eof() || curve.size() != InkResponse::kSteps + 1) {
      return fail("a response is " + std::to_string(InkResponse::kSteps + 1) + " numbers");
    }
    for (size_t i = 0; i < curve.size(); ++i) {
      // Equal neighbours pass, so a curve may have flat stretches; only a fall is refused.
      if (!(curve[i] >= 0 && curve[i] <= 1) || (i > 0 && curve[i] < curve[i - 1])) {
        return fail("a response rises from 0 to 1");
      }
    }
    if (curve.front() != 0 || curve.back() != 1) return fail("a response rises from 0 to 1");
    // A later line for the same ink replaces the earlier one; an ink without a line keeps an empty
    // curve and prints as its share.
    response->printed[channel] = curve;
  }
  return true;
}

}  // namespace

std::map<std::string, Bytes> PrintModelFiles(const PrintProfile &profile) {
  const std::string text = ResponseText(profile.inkResponse());
  return {{kPrintProfileFile, profile.bytes()}, {kPrintModelFile, Bytes(text.begin(), text.end())}};
}

std::unique_ptr<PrintProfile> RecordedPrintProfile(const std::string &dir, std::string *error) {
  // Callers tell "nothing recorded" from "damaged record" by this string alone, since both return
  // nullptr, so text from an earlier call must not remain.
  error->clear();
  const std::filesystem::path folder(dir);
  std::error_code ignored;
  // Either file alone counts as a record, so a folder holding just one of the two goes on to fail
  // with a reason instead of passing as unrecorded.
  if (!std::filesystem::exists(folder / kPrintModelFile, ignored) &&
      !std::filesystem::exists(folder / kPrintProfileFile, ignored)) {
    return nullptr;
  }
  std::unique_ptr<PrintProfile> profile =
      PrintProfile::Load((folder / kPrintProfileFile).string(), error);
  if (!profile) return nullptr;
  const std::string modelFile = (folder / kPrintModelFile).string();
  std::vector<uint8_t> text;
  const FileRead read = ReadWholeFile(modelFile, 1 << 20, &text);
  if (read.status != FileReadStatus::kRead) {
    *error = modelFile + ": cannot read the print model (" + read.reason + ")";
    return nullptr;
  }
  InkResponse response;
  if (!ParseResponse(std::string(text.begin(), text.end()), modelFile, &response, error)) {
    return nullptr;
  }
  // Set only after the whole text has parsed, so a curve read before a bad line never reaches a
  // returned profile.
  profile->SetInkResponse(response);
  return profile;
}

std::string ForeignResources(int inks, const std::string &dir) {
  ResourceSet set = UncalibratedResources();
  KeepOnlyJobsOf(inks, &set);
  std::error_code error;
  if (!std::filesystem::exists(dir, error)) return "";
  if (!std::filesystem::is_directory(dir, error)) return dir + ": not a folder";
  ResourceSet there;
  bool missing = false;
  std::string failure = ImportResources(dir, &there, &missing);
  // Tested before the failure text, so a folder reported as missing a set counts as free of
  // conflicts whatever the message says.
  if (missing) return "";
  if (!failure.empty()) return failure;
  for (const ResourceKey &key : there.Keys()) {
    // Files whose keys the new set also has are fine, as they get overwritten. For example, mode
    // table 100 in the folder stops a four-ink set, which has only table 0. The first such key
    // ends the search.
    if (set.items.count(key) == 0) {
      return dir + " holds " + ResourceFileName(key.kind, key.id) +
             " of another resource set, which this one would not replace (a job could mix "
             "the two): choose a new or empty folder";
    }
  }
  return "";
}

}  // namespace vzt
