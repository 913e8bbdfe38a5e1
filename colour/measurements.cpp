#include "colour/measurements.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "colour/cgats.h"

namespace vzt {
namespace {

// Values that may stand a hair outside their range in the tools' own
// output (a device value written as 100.000001).
constexpr double kSlack = 1e-6;

std::string LineOf(const std::string &file, int line) {
  return file + ": line " + std::to_string(line) + ": ";
}

bool ParseValue(const std::string &text, double *value) {
  char *end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return !text.empty() && end != nullptr && *end == '\0' && std::isfinite(*value);
}

// The device columns' representation: the part of a field's name before
// its '_' ("CMYK" of CMYK_C), for every field that is neither the sample's
// name nor a colour or spectral value. Empty when there are none.
std::string DeviceRepresentation(const CgatsTable &table) {
  for (const std::string &field : table.fields) {
    const size_t underscore = field.find('_');
    if (underscore == std::string::npos || underscore == 0) continue;
    const std::string prefix = field.substr(0, underscore);
    if (prefix == "SAMPLE" || prefix == "XYZ" || prefix == "LAB" || prefix == "SPEC" ||
        prefix == "STDEV" || prefix == "MEAN" || prefix == "D" || prefix == "LCH") {
      continue;
    }
    return prefix;
  }
  return "";
}

// Channels of a representation: its letters, but for the leading 'i' of
// an inverted one (iRGB).
int ChannelCount(const std::string &representation) {
  const bool inverted = !representation.empty() && representation[0] == 'i';
  return static_cast<int>(representation.size()) - (inverted ? 1 : 0);
}

// The indices of `columns` in the table; false (naming the first missing)
// when one is not there.
bool FindColumns(const CgatsTable &table, const std::vector<std::string> &columns,
                 std::vector<int> *indices, std::string *missing) {
  indices->clear();
  for (const std::string &column : columns) {
    const int index = table.FieldIndex(column);
    if (index < 0) {
      *missing = column;
      return false;
    }
    indices->push_back(index);
  }
  return true;
}

// Checks the device representation against COLOR_REP (which names it before
// its '_', as in CMYK_XYZ) and the ones `accepted`; finds its columns.
bool DeviceColumns(const CgatsTable &table, const std::string &file,
                   const std::vector<std::string> &accepted, std::string *representation,
                   std::vector<int> *indices, std::string *error) {
  const int formatLine = table.formatLine;
  *representation = DeviceRepresentation(table);
  if (representation->empty()) {
    *error = LineOf(file, formatLine) +
             "no device values: the data format has no CMYK_C, CMYK_M, CMYK_Y, CMYK_K columns";
    return false;
  }
  if (auto rep = table.keywords.find("COLOR_REP"); rep != table.keywords.end()) {
    const std::string stated = rep->second.substr(0, rep->second.find('_'));
    if (stated != *representation) {
      *error = LineOf(file, formatLine) + "COLOR_REP says the device values are " + stated + " (" +
               std::to_string(ChannelCount(stated)) + " channels), the columns are " +
               *representation + " (" + std::to_string(ChannelCount(*representation)) + ")";
      return false;
    }
  }
  if (std::find(accepted.begin(), accepted.end(), *representation) == accepted.end()) {
    std::string list;
    for (const std::string &a : accepted) list += (list.empty() ? "" : " or ") + a;
    *error = LineOf(file, formatLine) + "device values of " +
             std::to_string(ChannelCount(*representation)) + " channels (" + *representation +
             "); this takes " + list;
    return false;
  }
  std::vector<std::string> columns;
  for (size_t i = 0; i < representation->size(); ++i) {
    columns.push_back(*representation + "_" + representation->substr(i, 1));
  }
  std::string missing;
  if (!FindColumns(table, columns, indices, &missing)) {
    *error = LineOf(file, formatLine) + "lacks the device column " + missing;
    return false;
  }
  return true;
}

// One row's device values (percentages) at `indices`, checked to lie in
// 0..100.
bool ReadDevice(const CgatsTable &table, size_t row, const std::vector<int> &indices,
                const std::string &file, std::vector<double> *values, std::string *error) {
  values->resize(indices.size());
  for (size_t c = 0; c < indices.size(); ++c) {
    const std::string &text = table.rows[row][indices[c]];
    double v = 0;
    if (!ParseValue(text, &v)) {
      *error = LineOf(file, table.rowLines[row]) + table.fields[indices[c]] + " '" + text +
               "' is not a number";
      return false;
    }
    if (v < -kSlack || v > 100 + kSlack) {
      *error = LineOf(file, table.rowLines[row]) + table.fields[indices[c]] + " " + text +
               " is outside 0..100";
      return false;
    }
    (*values)[c] = std::clamp(v, 0.0, 100.0);
  }
  return true;
}

std::string SampleId(const CgatsTable &table, size_t row) {
  int id = table.FieldIndex("SAMPLE_ID");
  if (id < 0) id = table.FieldIndex("SAMPLE_NAME");
  return id < 0 ? std::to_string(row + 1) : table.rows[row][id];
}

// How each colour of a row is read: XYZ (0..100) where the file has it,
// else CIELAB.
struct ColourColumns {
  bool xyz = false;
  std::vector<int> indices;
};

bool FindColourColumns(const CgatsTable &table, const std::string &file, ColourColumns *colour,
                       std::string *error) {
  std::string missingXyz, missingLab;
  if (FindColumns(table, {"XYZ_X", "XYZ_Y", "XYZ_Z"}, &colour->indices, &missingXyz)) {
    colour->xyz = true;
    return true;
  }
  if (FindColumns(table, {"LAB_L", "LAB_A", "LAB_B"}, &colour->indices, &missingLab)) return true;
  const bool someXyz = missingXyz != "XYZ_X";
  *error = LineOf(file, table.formatLine) + "lacks the colour column " +
           (someXyz ? missingXyz : missingLab) +
           " (measurements need XYZ_X, XYZ_Y, XYZ_Z or LAB_L, LAB_A, LAB_B)";
  return false;
}

bool ReadColour(const CgatsTable &table, size_t row, const ColourColumns &columns,
                const std::string &file, MeasuredPatch *patch, std::string *error) {
  double v[3];
  for (int c = 0; c < 3; ++c) {
    const std::string &text = table.rows[row][columns.indices[c]];
    if (!ParseValue(text, &v[c])) {
      *error = LineOf(file, table.rowLines[row]) + table.fields[columns.indices[c]] + " '" + text +
               "' is not a number";
      return false;
    }
  }
  const std::string at = LineOf(file, table.rowLines[row]);
  if (columns.xyz) {
    for (int c = 0; c < 3; ++c) {
      if (v[c] < 0) {
        *error =
            at + "negative " + table.fields[columns.indices[c]] + " (no colour has a negative XYZ)";
        return false;
      }
    }
    patch->xyz = {v[0] / 100, v[1] / 100, v[2] / 100};
    patch->lab = XyzToLab(patch->xyz);
  } else {
    patch->lab = {v[0], v[1], v[2]};
    patch->xyz = LabToXyz(patch->lab);
  }
  if (patch->lab.l < 0 || patch->lab.l > 100 + 1e-3) {
    char text[64];
    std::snprintf(text, sizeof text, "L* %.2f is outside 0..100", patch->lab.l);
    *error = at + text + (columns.xyz ? " (XYZ_Y above the perfect white's 100)" : "");
    return false;
  }
  return true;
}

// The patches with one ink alone, by ink, in rising order of its amount.
std::array<std::vector<const MeasuredPatch *>, 4> SingleInkRamps(
    const std::vector<MeasuredPatch> &patches) {
  std::array<std::vector<const MeasuredPatch *>, 4> ramps;
  for (const MeasuredPatch &patch : patches) {
    int inks = 0, ink = -1;
    for (int c = 0; c < 4; ++c) {
      if (patch.cmyk[c] > 0) {
        ++inks;
        ink = c;
      }
    }
    if (inks == 1) ramps[ink].push_back(&patch);
  }
  for (auto &ramp : ramps) {
    std::stable_sort(ramp.begin(), ramp.end(), [](const MeasuredPatch *a, const MeasuredPatch *b) {
      return a->cmyk[0] + a->cmyk[1] + a->cmyk[2] + a->cmyk[3] <
             b->cmyk[0] + b->cmyk[1] + b->cmyk[2] + b->cmyk[3];
    });
  }
  return ramps;
}

double Distance(const Lab &a, const Lab &b) {
  return std::sqrt((a.l - b.l) * (a.l - b.l) + (a.a - b.a) * (a.a - b.a) +
                   (a.b - b.b) * (a.b - b.b));
}

// Each ink alone must print further from paper the more of it there is:
// a ramp that turns back is a mix-up of patches or a failed reading.
bool CheckMonotonic(const Measurements &measured, const Lab &paper, std::string *error) {
  static const char *kInk[4] = {"cyan", "magenta", "yellow", "black"};
  const auto ramps = SingleInkRamps(measured.patches);
  for (int ink = 0; ink < 4; ++ink) {
    const MeasuredPatch *furthest = nullptr;
    double reach = 0;
    for (const MeasuredPatch *patch : ramps[ink]) {
      const double distance = Distance(patch->lab, paper);
      if (furthest != nullptr && patch->cmyk[ink] > furthest->cmyk[ink] &&
          distance < reach - kMonotonicTolerance) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "%s %.1f %% alone prints %.1f dE nearer paper than %s %.1f %% at line %d: "
                      "the measurements are not monotonic",
                      kInk[ink], 100 * patch->cmyk[ink], reach - distance, kInk[ink],
                      100 * furthest->cmyk[ink], furthest->line);
        *error = LineOf(measured.file, patch->line) + text;
        return false;
      }
      if (distance > reach) {
        reach = distance;
        furthest = patch;
      }
    }
  }
  return true;
}

}  // namespace

bool ReadChart(const std::string &path, Chart *chart, std::string *error) {
  CgatsTable table;
  if (!ReadCgatsFile(path, &table, error)) return false;
  std::string representation;
  std::vector<int> device;
  if (!DeviceColumns(table, path, {"CMYK", "CMYKcm"}, &representation, &device, error)) {
    return false;
  }
  if (table.rows.empty()) {
    *error = LineOf(path, table.endLine) + "the chart has no patches";
    return false;
  }
  *chart = Chart();
  chart->file = path;
  chart->channels = static_cast<int>(device.size());
  std::vector<double> values;
  for (size_t row = 0; row < table.rows.size(); ++row) {
    if (!ReadDevice(table, row, device, path, &values, error)) return false;
    ChartPatch patch;
    patch.id = SampleId(table, row);
    patch.line = table.rowLines[row];
    // CMYKcm's light cyan and light magenta come last, as in DeviceValues.
    for (size_t c = 0; c < values.size(); ++c) patch.device[c] = values[c] / 100;
    chart->patches.push_back(patch);
  }
  return true;
}

bool ReadMeasurements(const std::string &path, Measurements *measurements, std::string *error) {
  CgatsTable table;
  if (!ReadCgatsFile(path, &table, error)) return false;
  std::string representation;
  std::vector<int> device;
  if (!DeviceColumns(table, path, {"CMYK"}, &representation, &device, error)) return false;
  ColourColumns colour;
  if (!FindColourColumns(table, path, &colour, error)) return false;
  Measurements measured;
  measured.file = path;
  std::vector<double> values;
  for (size_t row = 0; row < table.rows.size(); ++row) {
    MeasuredPatch patch;
    if (!ReadDevice(table, row, device, path, &values, error)) return false;
    for (int c = 0; c < 4; ++c) patch.cmyk[c] = values[c] / 100;
    if (!ReadColour(table, row, colour, path, &patch, error)) return false;
    patch.id = SampleId(table, row);
    patch.line = table.rowLines[row];
    measured.patches.push_back(patch);
  }
  const int lastLine = table.endLine;
  if (measured.patches.size() < kMinMeasuredPatches) {
    *error = LineOf(path, lastLine) + std::to_string(measured.patches.size()) +
             " patches are too few for a four-ink printer: its profile is fitted to at least " +
             std::to_string(kMinMeasuredPatches);
    return false;
  }
  // Paper: the mean of the patches without ink.
  Xyz paper;
  int papers = 0;
  for (const MeasuredPatch &patch : measured.patches) {
    if (patch.cmyk == std::array<double, 4>{0, 0, 0, 0}) {
      paper.x += patch.xyz.x;
      paper.y += patch.xyz.y;
      paper.z += patch.xyz.z;
      ++papers;
    }
  }
  if (papers == 0) {
    *error = LineOf(path, lastLine) + "no patch of bare paper (every device value 0)";
    return false;
  }
  paper = {paper.x / papers, paper.y / papers, paper.z / papers};
  if (!CheckMonotonic(measured, XyzToLab(paper), error)) return false;
  *measurements = std::move(measured);
  return true;
}

}  // namespace vzt
