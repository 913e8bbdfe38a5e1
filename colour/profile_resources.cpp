#include "colour/profile_resources.h"

#include <filesystem>
#include <iterator>
#include <set>
#include <sstream>
#include <vector>

#include "colour/calibrate.h"
#include "colour/default_resources.h"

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
    const bool row = columns.size() == 8 && !columns[0].empty() &&
                     columns[0].find_first_not_of("0123456789") == std::string::npos;
    const bool digits = !columns.empty() && !columns.back().empty() && columns.back().size() <= 6 &&
                        columns.back().find_first_not_of("0123456789") == std::string::npos;
    if (row && (!digits || InksOfRowKey(std::stoi(columns[7])) != inks)) continue;
    out += line + "\n";
  }
  return out;
}

// Drops from `set` what jobs with `inks` inks (0: any) never reach from
// their mode table.
void KeepOnlyJobsOf(int inks, ResourceSet *set) {
  if (inks == 0) return;
  const int modeTable = inks == 6 ? 100 : 0;
  std::set<ResourceKey> keep;
  for (const DefaultLutSlot &slot : DefaultLutSlots()) {
    if (slot.inks == inks) keep.insert({ResourceKind::kLut, slot.lutId});
  }
  for (const ResourceKey &key : DefaultHalftoneResources(inks)) keep.insert(key);
  keep.insert({ResourceKind::kModeTable, modeTable});
  for (auto it = set->items.begin(); it != set->items.end();) {
    it = keep.count(it->first) ? std::next(it) : set->items.erase(it);
  }
  Bytes &table = set->items[{ResourceKind::kModeTable, modeTable}];
  const std::string text = KeepRowsOf(std::string(table.begin(), table.end()), inks);
  table.assign(text.begin(), text.end());
}

}  // namespace

std::string MakeProfileResources(const PrintProfile &profile, int inks, ResourceSet *set) {
  if (inks != 0 && inks != 1 && inks != 4 && inks != 6) {
    return "a resource set serves one, four or six inks, not " + std::to_string(inks);
  }
  // The tables are calibrated in the whole default set (the halftone
  // resources they are measured with), then the set is cut down.
  ResourceSet made = UncalibratedResources();
  std::string failure = CalibrateTables(profile, CalibrationParameters(), inks, &made);
  if (!failure.empty()) return profile.name() + ": " + failure;
  KeepOnlyJobsOf(inks, &made);
  made.origin = "the look-up tables calibrated for " + profile.name();
  *set = std::move(made);
  return "";
}

std::string ProfileResourcesAbout(const PrintProfile &profile, int inks) {
  std::ostringstream text;
  text << "Calibrated for the print profile " << profile.name() << " ('" << profile.description()
       << "'), for "
       << (inks == 0 ? "one-, four- and six-ink jobs" : std::to_string(inks) + "-ink jobs only")
       << " (made by 'virudozi resources from-icc').\n"
       << "Print with: virudozi halftone --resources DIR --print-profile " << profile.name()
       << " ...\n"
       << "Calibration: " << DescribeParameters(CalibrationParameters()) << ".\n";
  return text.str();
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
  if (missing) return "";
  if (!failure.empty()) return failure;
  for (const ResourceKey &key : there.Keys()) {
    if (set.items.count(key) == 0) {
      return dir + " holds " + ResourceFileName(key.kind, key.id) +
             " of another resource set, which this one would not replace (a job could mix "
             "the two): choose a new or empty folder";
    }
  }
  return "";
}

}  // namespace vzt
