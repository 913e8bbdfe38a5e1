// Reading measurement files: what a measuring tool writes is read, and a
// file that cannot describe a printer is refused naming its line.
#include "colour/measurements.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "colour/print_model.h"

namespace {

using namespace vzt;

using Lines = std::vector<std::string>;

// A CMYK printer's measurements as a file's lines: paper, then each ink
// alone at 10 %, 20 %, ..., 100 % (41 patches), its colour the paper
// darkened by the ink over that share of the area.
constexpr int kFirstRowLine = 11;  // line of the paper patch
Lines GoodFile() {
  Lines lines = {"CTI3",
                 "",
                 "DEVICE_CLASS \"OUTPUT\"",
                 "COLOR_REP \"CMYK_XYZ\"",
                 "NUMBER_OF_FIELDS 8",
                 "BEGIN_DATA_FORMAT",
                 "SAMPLE_ID CMYK_C CMYK_M CMYK_Y CMYK_K XYZ_X XYZ_Y XYZ_Z",
                 "END_DATA_FORMAT",
                 "NUMBER_OF_SETS 41",
                 "BEGIN_DATA"};
  // Each ink's solid as a share of the paper's X, Y, Z it lets through.
  const double through[4][3] = {
      {0.2, 0.3, 0.8}, {0.5, 0.2, 0.4}, {0.8, 0.85, 0.1}, {0.05, 0.05, 0.05}};
  // On a scale where a perfect white has Y = 100. The test of the good file expects Y on a scale
  // of 1, hence its 0.876.
  const double paper[3] = {84.5, 87.6, 74.6};
  int id = 1;
  char row[160];
  std::snprintf(row, sizeof row, "%d 0 0 0 0 %.3f %.3f %.3f", id++, paper[0], paper[1], paper[2]);
  lines.push_back(row);
  for (int ink = 0; ink < 4; ++ink) {
    for (int percent = 10; percent <= 100; percent += 10) {
      double device[4] = {0, 0, 0, 0}, xyz[3];
      device[ink] = percent;
      for (int c = 0; c < 3; ++c) {
        // Cyan at 50 % lets through 0.3 of the paper's Y, so Y = 87.6 * (1 - 0.5 * 0.7) = 56.94.
        // Every share in the table is below 1, so each ink darkens steadily, which the monotonic
        // check needs of a good file.
        xyz[c] = paper[c] * (1 - percent / 100.0 * (1 - through[ink][c]));
      }
      // %g writes whole percentages without decimals, so the 40 % cyan row starts "5 40 0"; a
      // spoiler below searches for that very text.
      std::snprintf(row, sizeof row, "%d %g %g %g %g %.3f %.3f %.3f", id++, device[0], device[1],
                    device[2], device[3], xyz[0], xyz[1], xyz[2]);
      lines.push_back(row);
    }
  }
  lines.push_back("END_DATA");
  return lines;
}

// Leaving the function closes the stream, so the file is complete before the caller reads it. The
// same name overwrites the earlier file.
std::string WriteLines(const Lines &lines, const std::string &name) {
  const std::string path = testing::TempDir() + "/" + name;
  std::ofstream out(path, std::ios::binary);
  for (const std::string &line : lines) out << line << "\n";
  return path;
}

// Replaces the word `from` of line `line` (1-based) by `to`.
void ReplaceWord(Lines *lines, int line, const std::string &from, const std::string &to) {
  std::string &text = (*lines)[line - 1];
  const size_t at = text.find(from);
  // A failed ASSERT returns from this helper only: the caller carries on with the line unchanged,
  // though the test is marked failed.
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, from.size(), to);
}

// Sets the colour (the last three fields) of line `line` to `xyz`.
void SetColour(Lines *lines, int line, const std::string &xyz) {
  std::string &text = (*lines)[line - 1];
  size_t at = 0;
  // Each step moves to the start of the next field, past the id and four device values. In "1 0 0
  // 0 0 84.500 ..." the position goes 2, 4, 6, 8, 10 and ends on X. This relies on single spaces
  // between fields.
  for (int field = 0; field < 5; ++field) at = text.find(' ', at) + 1;
  text = text.substr(0, at) + xyz;
}

TEST(MeasurementsTest, TheGoodFileIsRead) {
  const std::string path = WriteLines(GoodFile(), "good.ti3");
  Measurements measurements;
  std::string error;
  ASSERT_TRUE(ReadMeasurements(path, &measurements, &error)) << error;
  ASSERT_EQ(measurements.patches.size(), 41u);
  // Index 0 is the paper and 1 to 10 are cyan in steps of 10 %, so index 5 is cyan at 50 %.
  const MeasuredPatch &halfCyan = measurements.patches[5];
  EXPECT_EQ(halfCyan.line, kFirstRowLine + 5);
  EXPECT_DOUBLE_EQ(halfCyan.cmyk[0], 0.5);
  EXPECT_NEAR(halfCyan.xyz.y, 0.876 * 0.65, 1e-4);
}

struct BadCase {
  const char *what;
  // Gets a fresh good file each time, so one case's damage never reaches the next.
  std::function<void(Lines *)> spoil;
  int line;            // the line the message names (0: none)
  const char *reason;  // a part of the message
};

TEST(MeasurementsTest, BadFilesAreRefusedNamingTheLineAndTheReason) {
  const int cyan40 = kFirstRowLine + 4, magenta20 = kFirstRowLine + 12;
  const std::vector<BadCase> cases = {
      {"not CGATS",
       [](Lines *l) {
         *l = {"P3", "2 2", "255", "0 0 0"};
       },
       0, "not CGATS"},
      {"no device columns",
       [](Lines *l) { ReplaceWord(l, 7, "CMYK_C CMYK_M CMYK_Y CMYK_K", "C M Y K"); }, 6,
       "no device values"},
      {"device values of an RGB printer",
       [](Lines *l) {
         ReplaceWord(l, 4, "CMYK_XYZ", "RGB_XYZ");
         // Four names replace four, so the field count and the rows still agree and only the kind
         // of device is wrong.
         ReplaceWord(l, 7, "CMYK_C CMYK_M CMYK_Y CMYK_K", "RGB_R RGB_G RGB_B RGB_X");
       },
       6, "device values of 3 channels (RGB); this takes CMYK"},
      {"a device column missing", [](Lines *l) { ReplaceWord(l, 7, "CMYK_K", "CMYK_Q"); }, 6,
       "lacks the device column CMYK_K"},
      {"no colour columns",
       [](Lines *l) { ReplaceWord(l, 7, "XYZ_X XYZ_Y XYZ_Z", "SPEC_400 SPEC_410 SPEC_420"); }, 6,
       "lacks the colour column"},
      {"device channels unlike COLOR_REP", [](Lines *l) { ReplaceWord(l, 4, "CMYK_", "RGB_"); }, 6,
       "COLOR_REP says the device values are RGB (3 channels), the columns are CMYK (4)"},
      {"the device values of a six-ink printer",
       [](Lines *l) {
         ReplaceWord(l, 4, "CMYK_XYZ", "CMYKcm_XYZ");
         // The field count, the names and every row must all grow by two columns, or the file
         // would be malformed rather than a sound one for six inks.
         ReplaceWord(l, 5, "8", "10");
         ReplaceWord(l, 7, "CMYK_C CMYK_M CMYK_Y CMYK_K",
                     "CMYKcm_C CMYKcm_M CMYKcm_Y CMYKcm_K CMYKcm_c CMYKcm_m");
         for (int line = kFirstRowLine; line <= kFirstRowLine + 40; ++line) {
           std::string &row = (*l)[line - 1];
           size_t at = 0;
           for (int field = 0; field < 5; ++field) at = row.find(' ', at) + 1;
           // After five fields the position is at X, so the two new zeros follow the black value,
           // matching the order of the names.
           row.insert(at, "0 0 ");
         }
       },
       6, "device values of 6 channels (CMYKcm); this takes CMYK"},
      {"too few patches",
       [](Lines *l) {
         ReplaceWord(l, 9, "41", "5");
         l->erase(l->begin() + kFirstRowLine - 1 + 5, l->end() - 1);
       },
       kFirstRowLine + 5, "5 patches are too few"},
      {"no paper", [](Lines *l) { ReplaceWord(l, kFirstRowLine, "1 0 0 0 0", "1 0 0 0 1"); },
       kFirstRowLine + 41, "no patch of bare paper"},
      {"a device value beyond 100 %",
       [&](Lines *l) { ReplaceWord(l, cyan40, "5 40 0", "5 140 0"); }, cyan40,
       "CMYK_C 140 is outside 0..100"},
      {"a colour that is no number", [&](Lines *l) { (*l)[cyan40 - 1] += "x"; }, cyan40, "XYZ_Z"},
      {"negative XYZ", [&](Lines *l) { SetColour(l, magenta20, "-1 10 10"); }, magenta20,
       "negative XYZ_X"},
      {"L* above 100", [&](Lines *l) { SetColour(l, magenta20, "90 120 90"); }, magenta20,
       "L* 107"},
      {"an ink that gets lighter as it rises", [&](Lines *l) { SetColour(l, cyan40, "80 84 74"); },
       cyan40, "not monotonic"},
  };
  for (const BadCase &c : cases) {
    Lines lines = GoodFile();
    c.spoil(&lines);
    const std::string path = WriteLines(lines, "bad.ti3");
    Measurements measurements;
    std::string error;
    EXPECT_FALSE(ReadMeasurements(path, &measurements, &error)) << c.what;
    const std::string at =
        c.line > 0 ? path + ": line " + std::to_string(c.line) + ": " : path + ": ";
    // Searching backwards from position 0 can match only at the start, so the message has to begin
    // with the path and, where one is expected, the line.
    EXPECT_EQ(error.rfind(at, 0), 0u) << c.what << ": " << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
}

bool Installed(const char *program) {
  // The name goes into the shell command unquoted, so it must be a plain program name.
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A chart made by targen and read by fakeread through a profile, as XYZ
// and as L*a*b*: each patch reads as that profile's colour of its device
// values.
TEST(MeasurementsTest, WhatTheMeasuringToolsWriteIsRead) {
  constexpr const char *kData = "/usr/share/color/icc/FOGRA39L.ti3";
  if (!Installed("targen") || !Installed("fakeread") || !Installed("colprof")) {
    GTEST_SKIP() << "ArgyllCMS (Debian's argyll) is not installed";
  }
  if (!std::filesystem::exists(kData)) GTEST_SKIP() << kData << " is not installed";
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char folder[] = "/tmp/virudozi-fakeread-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  // Each step needs the files of the one before, and && stops at the first failure. The chart is
  // copied before the readings are made, so both come from the same patches and differ only in
  // their colour space.
  const std::string shell = "cd " + dir + " && cp " + kData +
                            " printer.ti3 && colprof -ql -D printer printer >/dev/null && " +
                            "targen -v0 -d4 -f 60 xyz >/dev/null && cp xyz.ti1 lab.ti1 && " +
                            "fakeread -I r printer.icc xyz >/dev/null && " +
                            "fakeread -I r -l printer.icc lab >/dev/null";
  ASSERT_EQ(std::system(shell.c_str()), 0) << shell;
  std::string error;
  std::unique_ptr<PrintProfile> profile = PrintProfile::Load(dir + "/printer.icc", &error);
  ASSERT_NE(profile, nullptr) << error;
  for (const char *name : {"xyz", "lab"}) {
    Measurements measurements;
    ASSERT_TRUE(ReadMeasurements(dir + "/" + name + ".ti3", &measurements, &error)) << error;
    Chart chart;
    ASSERT_TRUE(ReadChart(dir + "/" + name + ".ti1", &chart, &error)) << error;
    ASSERT_EQ(measurements.patches.size(), chart.patches.size()) << name;
    double worst = 0, sum = 0;
    for (size_t i = 0; i < measurements.patches.size(); ++i) {
      const MeasuredPatch &patch = measurements.patches[i];
      // Patches are compared by index, so this also checks that the reader keeps the chart's
      // order.
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(patch.cmyk[c], chart.patches[i].device[c], 1e-4);
      const double dE = DeltaE00(patch.lab, XyzToLab(profile->Colour(patch.cmyk)));
      sum += dE;
      worst = std::max(worst, dE);
    }
    // The two look the profile up each their own way (colprof's own
    // interpolation, Little CMS's 16-bit one): close, not equal.
    EXPECT_LT(sum / static_cast<double>(measurements.patches.size()), 0.5) << name;
    EXPECT_LT(worst, 2.5) << name;
  }
  // Reached only when no ASSERT above has failed; otherwise the folder stays.
  std::filesystem::remove_all(dir);
}

}  // namespace
