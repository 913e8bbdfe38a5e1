// Where a picture goes on the page, in real units: a paper size and its
// margins (the printable area, as CUPS gives PageSize and ImageableArea),
// the picture's own resolution (its size on paper) or else fitted into the
// area, its place there, a rotation, and the filter it is resampled with.
// The page is then the printable area in dots at the printer's
// resolution, white where the picture is not.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pipeline/image_io.h"
#include "pipeline/resample.h"

namespace vzt {

// Lengths are in inches.
struct PaperSize {
  double width = 0, height = 0;
};

// A paper by name (A3, A4, A5, A6, B5, Letter, Legal, Tabloid, Executive;
// any case) or as WxH with a unit (210x297mm, 8.5x11in, 595x842pt,
// 21x29.7cm). False with the reason in `error`.
bool ParsePaper(const std::string &text, PaperSize *paper, std::string *error);

// A length with its unit: "5mm", "0.5cm", "0.25in", "18pt".
bool ParseLength(const std::string &text, double *inches, std::string *error);

struct Margins {
  double top = 0, right = 0, bottom = 0, left = 0;
};

// One length for all four sides, two (top and bottom, left and right) or
// four (top, right, bottom, left), separated by commas.
bool ParseMargins(const std::string &text, Margins *margins, std::string *error);

// Where the picture lies in the printable area.
enum class Placement {
  kCenter,
  kTopLeft,
  kTop,
  kTopRight,
  kLeft,
  kRight,
  kBottomLeft,
  kBottom,
  kBottomRight
};
const Placement *PlacementNamed(const std::string &name);
std::string PlacementList();

struct PageGeometry {
  bool paperGiven = false;  // else the page is the picture itself
  PaperSize paper;
  Margins margins;
  Placement placement = Placement::kCenter;
  // The picture's pixels per inch; 0: fitted into the area (with a paper)
  // or one pixel per dot (without).
  double densityX = 0, densityY = 0;
  int rotation = 0;  // clockwise: 0, 90, 180 or 270
  ResampleFilter filter = kDefaultResampleFilter;
  // True when the page is not simply the picture, one pixel per dot.
  bool Arranges() const { return paperGiven || densityX != 0 || rotation != 0; }
};

// The page a picture of width x height pixels (before rotation) makes at
// dotsX x dotsY dpi: its size in dots, and the picture's size and place on
// it (the place may be negative: a picture larger than the area is cut).
struct PagePlan {
  uint32_t pageWidth = 0, pageHeight = 0;
  uint32_t pictureWidth = 0, pictureHeight = 0;
  int64_t x = 0, y = 0;
};

// Empty on success, else why the page cannot be made (naming `name`): a
// side past 65535 dots, or more pixels than the budget allows.
std::string PlanPage(const std::string &name, uint32_t width, uint32_t height, int dotsX, int dotsY,
                     const PageGeometry &geometry, const ImageLimits &limits, PagePlan *plan);

// `source` rotated, resampled and placed on its page as `plan` says.
// Rotating needs the whole picture, which counts against the budget of
// pictures decoded whole; nullptr with the reason in `error`.
std::unique_ptr<ImageSource> ArrangePage(std::unique_ptr<ImageSource> source,
                                         const PageGeometry &geometry, const PagePlan &plan,
                                         const ImageLimits &limits, std::string *error);

}  // namespace vzt
