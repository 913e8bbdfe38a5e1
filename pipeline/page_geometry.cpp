/*
 * Turns page options into a layout in dots, then wraps an image source so that its rows come out
 * laid that way. The parsers reduce all lengths to inches, and PlanPage turns those into page and
 * picture sizes and an offset using arithmetic alone, reading no pixels. ArrangePage then chains
 * the sources: rotation first, resampling next, placement last, each one pulling rows from the one
 * it owns. It needs a plan made from the same geometry, because the plan's picture size is that of
 * the picture already turned. Rows are pulled strictly top to bottom.
 */
#include "pipeline/page_geometry.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pipeline/image_formats.h"
#include "pipeline/named_values.h"

namespace vzt {
namespace {

// One unit of length; `inches` is the length of one such unit, so multiplying by it converts to
// inches.
struct Unit {
  const char *name;
  double inches;
};
constexpr Unit kUnits[] = {{"mm", 1 / 25.4}, {"cm", 1 / 2.54}, {"in", 1.0}, {"pt", 1 / 72.0}};

struct NamedPaper {
  const char *name;
  double width, height;  // inches
};
// Upright sizes. ParsePaper also lists the names in this order when it refuses a text.
constexpr NamedPaper kPapers[] = {{"A3", 297 / 25.4, 420 / 25.4},
                                  {"A4", 210 / 25.4, 297 / 25.4},
                                  {"A5", 148 / 25.4, 210 / 25.4},
                                  {"A6", 105 / 25.4, 148 / 25.4},
                                  {"B5", 176 / 25.4, 250 / 25.4},
                                  {"Letter", 8.5, 11},
                                  {"Legal", 8.5, 14},
                                  {"Tabloid", 11, 17},
                                  {"Executive", 7.25, 10.5}};

// `across` and `down` are the `where` argument of Offset for the horizontal and the vertical axis.
struct NamedPlacement {
  const char *name;
  Placement value;
  int across, down;  // 0 start, 1 centre, 2 end
};
// The first entry is also what PlanPage falls back on when no entry matches, so the centre has to
// stay first.
constexpr NamedPlacement kPlacements[] = {{"center", Placement::kCenter, 1, 1},
                                          {"top-left", Placement::kTopLeft, 0, 0},
                                          {"top", Placement::kTop, 1, 0},
                                          {"top-right", Placement::kTopRight, 2, 0},
                                          {"left", Placement::kLeft, 0, 1},
                                          {"right", Placement::kRight, 2, 1},
                                          {"bottom-left", Placement::kBottomLeft, 0, 2},
                                          {"bottom", Placement::kBottom, 1, 2},
                                          {"bottom-right", Placement::kBottomRight, 2, 2}};

bool SameLetters(const std::string &a, const char *b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for a negative char other than EOF, which a non-ASCII
    // byte can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A number, and the unit after it if there is one (`unit` null if not).
bool ParseNumberAndUnit(const std::string &text, double *number, const Unit **unit) {
  const char *start = text.c_str();
  char *end = nullptr;
  *number = std::strtod(start, &end);
  // No digits, "inf", "nan" and negative numbers are refused here; zero passes, so a caller that
  // can't use it has to test for it.
  if (end == start || !std::isfinite(*number) || *number < 0) return false;
  const std::string rest(end);
  *unit = nullptr;
  if (rest.empty()) return true;
  for (const Unit &known : kUnits) {
    // The whole rest must equal a unit, case included: "5mm" passes, "5 mm" and "5MM" do not.
    if (rest == known.name) {
      *unit = &known;
      return true;
    }
  }
  return false;
}

// The pixels of a picture held whole, served turned clockwise.
class RotatedSource : public RowMaker {
 public:
  // channels_ reads source_, not the parameter, which has been moved from by then; this relies on
  // source_ being declared before channels_.
  RotatedSource(std::unique_ptr<ImageSource> source, int rotation)
      : source_(std::move(source)), rotation_(rotation), channels_(source_->cmyk ? 4 : 3) {
    name = source_->name;
    cmyk = source_->cmyk;
    // A quarter turn swaps the sides: a 3 x 2 picture is served as 2 x 3.
    const bool quarter = rotation == 90 || rotation == 270;
    width = quarter ? source_->height : source_->width;
    height = quarter ? source_->width : source_->height;
  }
  // Has to succeed before the first row is asked for, since MakeRow only copies out of pixels_.
  // Both checks and the reservation come before the allocation, so an oversized picture is refused
  // without its memory being taken.
  bool Load(const ImageLimits &limits) {
    const uint32_t w = source_->width, h = source_->height;
    error = CheckImageSize(name, w, h, limits, "a rotated picture");
    if (!error.empty()) return false;
    // Widened to 64 bits before multiplying, as the product of two 32-bit sides and the channels
    // can exceed 32 bits.
    const uint64_t bytes = uint64_t{w} * h * channels_;
    error = CheckWholeBytes(name, "a rotated picture", bytes, limits);
    if (!error.empty()) return false;
    memory_.Reserve(bytes, limits);
    pixels_.resize(bytes);
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t *row = &pixels_[static_cast<size_t>(y) * w * channels_];
      if (!(cmyk ? source_->ReadRowXrgb(row) : source_->ReadRow(row))) {
        error = source_->error;
        return false;
      }
    }
    return true;
  }

 private:
  // Finds the source pixel for each output pixel. For a 3 x 2 picture turned by 90, output row 0
  // is source column 0 read from the bottom up: (column 0, row 1), then (0, 0). Turned by 270, it
  // is column 2 read from the top down.
  bool MakeRow(uint8_t *out) override {
    const uint32_t w = source_->width, h = source_->height, y = next_++;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t column = x, row = y;  // of the source
      if (rotation_ == 90) {
        column = y;
        row = h - 1 - x;
      } else if (rotation_ == 180) {
        column = w - 1 - x;
        row = h - 1 - y;
      } else if (rotation_ == 270) {
        column = w - 1 - y;
        row = x;
      }
      std::memcpy(out + static_cast<size_t>(x) * channels_,
                  &pixels_[(static_cast<size_t>(row) * w + column) * channels_], channels_);
    }
    return true;
  }

  std::unique_ptr<ImageSource> source_;
  const int rotation_;
  const int channels_;
  // Declared before pixels_, so it is destroyed after them.
  WholeDecodeMemory memory_;
  std::vector<uint8_t> pixels_;
  uint32_t next_ = 0;
};

// The picture at its place on a page of white paper (CMYK: no ink); the
// parts of it outside the page are read past.
class PlacedSource : public RowMaker {
 public:
  PlacedSource(std::unique_ptr<ImageSource> picture, const PagePlan &plan)
      : picture_(std::move(picture)), plan_(plan), channels_(picture_->cmyk ? 4 : 3) {
    name = picture_->name;
    cmyk = picture_->cmyk;
    width = plan.pageWidth;
    height = plan.pageHeight;
    // Four bytes per pixel is enough for either kind of row, RGB or ink values.
    line_.resize(static_cast<size_t>(picture_->width) * 4);
  }

 private:
  bool ReadPictureRow() {
    if (!(cmyk ? picture_->ReadRowXrgb(line_.data()) : picture_->ReadRow(line_.data()))) {
      error = picture_->error;
      return false;
    }
    ++read_;
    return true;
  }
  // Starts each row as blank paper and copies in the part of the picture that crosses it. Rows
  // above or below the picture return without touching the source.
  bool MakeRow(uint8_t *out) override {
    const uint8_t paper = cmyk ? 0 : 255;
    const size_t rowBytes = static_cast<size_t>(width) * channels_;
    const int64_t row = int64_t{next_++} - plan_.y;  // the picture's row here
    std::memset(out, paper, rowBytes);
    if (row < 0 || row >= int64_t{picture_->height}) return true;
    // The picture gives its rows only in order, so rows cut off at the top must be read and
    // dropped. With y = -10 the first page row reads picture rows 0 to 10 and line_ keeps row 10.
    while (int64_t{read_} <= row) {
      if (!ReadPictureRow()) return false;
    }
    // The picture's columns that fall on the page. A picture 140 wide at x = -20 on a page 100
    // wide gives from 20, to 120: 100 pixels copied to the page's left edge.
    const int64_t from = std::max<int64_t>(0, -plan_.x);
    const int64_t to = std::min<int64_t>(picture_->width, int64_t{width} - plan_.x);
    if (to > from) {
      std::memcpy(out + (from + plan_.x) * channels_, &line_[from * channels_],
                  static_cast<size_t>(to - from) * channels_);
    }
    return true;
  }

  std::unique_ptr<ImageSource> picture_;
  const PagePlan plan_;
  const int channels_;
  std::vector<uint8_t> line_;
  uint32_t read_ = 0;  // picture rows read
  uint32_t next_ = 0;  // page rows given
};

// A size in dots from a length in inches, at least one.
int64_t Dots(double inches, int dotsPerInch) {
  // A4's 210 mm at 600 dpi is 4960.6 dots, rounded to 4961.
  return std::max<int64_t>(1, std::llround(inches * dotsPerInch));
}

// Where a side of `size` lies on a side of `room`: start, centre or end.
int64_t Offset(int64_t room, int64_t size, int where) {
  if (where == 0) return 0;
  if (where == 2) return room - size;
  // Rounded towards the start; C++'s / truncates towards zero.
  const int64_t twice = room - size;
  // Room 100 and size 103 give -3 and so -2, where plain division would give -1; room 103 and size
  // 100 give 1.
  return twice >= 0 ? twice / 2 : -((-twice + 1) / 2);
}

}  // namespace

// The unit is required, even for zero: "0mm" is accepted, "0" is not. `inches` is left alone on
// failure.
bool ParseLength(const std::string &text, double *inches, std::string *error) {
  double number = 0;
  const Unit *unit = nullptr;
  if (!ParseNumberAndUnit(text, &number, &unit) || unit == nullptr) {
    *error = "'" + text + "' is not a length with its unit (mm, cm, in or pt), e.g. 5mm";
    return false;
  }
  *inches = number * unit->inches;
  return true;
}

bool ParsePaper(const std::string &text, PaperSize *paper, std::string *error) {
  // Names go first, since "Executive" itself holds an x.
  for (const NamedPaper &named : kPapers) {
    if (SameLetters(text, named.name)) {
      *paper = {named.width, named.height};
      return true;
    }
  }
  const size_t x = text.find('x');
  double w = 0, h = 0;
  const Unit *widthUnit = nullptr, *heightUnit = nullptr;
  // The height must carry a unit, and the width takes it over: "8.5x11in" is 8.5 by 11 inches. A
  // width may name its own only if it is the same, so "210mmx297mm" passes and "21cmx297mm" does
  // not. Comparing pointers is enough, as both point into kUnits.
  if (x != std::string::npos && ParseNumberAndUnit(text.substr(0, x), &w, &widthUnit) &&
      ParseNumberAndUnit(text.substr(x + 1), &h, &heightUnit) && heightUnit != nullptr && w > 0 &&
      h > 0 && (widthUnit == nullptr || widthUnit == heightUnit)) {
    *paper = {w * heightUnit->inches, h * heightUnit->inches};
    return true;
  }
  std::string names;
  for (const NamedPaper &named : kPapers)
    names += std::string(names.empty() ? "" : ", ") + named.name;
  *error = "'" + text + "' is no paper: " + names + ", or WxH with a unit (210x297mm, 8.5x11in)";
  return false;
}

bool ParseMargins(const std::string &text, Margins *margins, std::string *error) {
  std::vector<double> sides;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    double inches = 0;
    // At the last piece `comma` is npos, and substr cuts the oversized count to the end of the
    // text. An empty piece, as after a trailing comma, fails as a length.
    if (!ParseLength(text.substr(start, comma - start), &inches, error)) return false;
    sides.push_back(inches);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (sides.size() == 1) {
    *margins = {sides[0], sides[0], sides[0], sides[0]};
  } else if (sides.size() == 2) {
    *margins = {sides[0], sides[1], sides[0], sides[1]};
  } else if (sides.size() == 4) {
    *margins = {sides[0], sides[1], sides[2], sides[3]};
  } else {
    *error = "'" + text + "' is not one, two or four lengths (top,right,bottom,left)";
    return false;
  }
  return true;
}

// Points into the static table, so the caller must not free it. Unlike paper names, the case has
// to match.
const Placement *PlacementNamed(const std::string &name) {
  return ValueNamed(kPlacements, name);
}

std::string PlacementList() {
  return NamesInWords(kPlacements);
}

// Sizes stay in 64 bits until the limits are checked. On failure the plan's sizes are not set,
// though x and y may be.
std::string PlanPage(const std::string &name, uint32_t width, uint32_t height, int dotsX, int dotsY,
                     const PageGeometry &geometry, const ImageLimits &limits, PagePlan *plan) {
  const bool quarter = geometry.rotation == 90 || geometry.rotation == 270;
  // The picture as it lies on the page: turned, with its pixel pitches.
  const double across = quarter ? height : width, down = quarter ? width : height;
  // The densities turn with the picture: after a quarter turn its vertical pitch runs across the
  // page.
  const double densityAcross = quarter ? geometry.densityY : geometry.densityX;
  const double densityDown = quarter ? geometry.densityX : geometry.densityY;
  int64_t pictureWidth = static_cast<int64_t>(across), pictureHeight = static_cast<int64_t>(down);
  int64_t pageWidth = pictureWidth, pageHeight = pictureHeight;
  // A stated density fixes the size on paper: 3000 pixels at 300 per inch are 10 inches, or 6000
  // dots at 600 dpi. Without a paper the page takes that same size.
  if (densityAcross != 0) {
    pictureWidth = Dots(across / densityAcross, dotsX);
    pictureHeight = Dots(down / densityDown, dotsY);
    pageWidth = pictureWidth;
    pageHeight = pictureHeight;
  }
  plan->x = plan->y = 0;
  if (geometry.paperGiven) {
    const Margins &m = geometry.margins;
    const double areaWidth = geometry.paper.width - m.left - m.right;
    const double areaHeight = geometry.paper.height - m.top - m.bottom;
    if (areaWidth <= 0 || areaHeight <= 0) {
      return "the margins leave nothing of the paper to print on";
    }
    // The page becomes the printable area, while a picture sized by its density keeps its size and
    // may overhang it.
    pageWidth = Dots(areaWidth, dotsX);
    pageHeight = Dots(areaHeight, dotsY);
    if (densityAcross == 0) {
      // Fitted: the picture's proportions kept on paper (its pixels square).
      const double inchesPerPixel = std::min(areaWidth / across, areaHeight / down);
      // 3000 x 2000 pixels in 8 x 10 inches take the smaller scale, 8/3000 inch per pixel, and at
      // 600 dpi become 4800 x 3200 dots. Each axis uses its own dpi, so unequal resolutions keep
      // the shape. The clamp stops rounding from passing the page's edge.
      pictureWidth = std::clamp<int64_t>(Dots(across * inchesPerPixel, dotsX), 1, pageWidth);
      pictureHeight = std::clamp<int64_t>(Dots(down * inchesPerPixel, dotsY), 1, pageHeight);
    }
    const NamedPlacement *where = &kPlacements[0];
    for (const NamedPlacement &named : kPlacements) {
      if (named.value == geometry.placement) where = &named;
    }
    plan->x = Offset(pageWidth, pictureWidth, where->across);
    plan->y = Offset(pageHeight, pictureHeight, where->down);
  }
  const auto size = [](int64_t w, int64_t h) {
    return std::to_string(w) + " x " + std::to_string(h) + " dots";
  };
  // Comes before the pixel budget: with both sides bounded, the product below can't overflow, and
  // the later casts to 32 bits lose nothing.
  if (pageWidth > kMaxImageSide || pageHeight > kMaxImageSide || pictureWidth > kMaxImageSide ||
      pictureHeight > kMaxImageSide) {
    return name + ": the page would be " + size(pageWidth, pageHeight) + " with the picture " +
           size(pictureWidth, pictureHeight) + "; at most " + std::to_string(kMaxImageSide) +
           " per side fit the 16-bit row calls";
  }
  if (static_cast<uint64_t>(pageWidth) * static_cast<uint64_t>(pageHeight) > limits.maxPixels) {
    return name + ": the page would be " + size(pageWidth, pageHeight) +
           ", more than the budget of " + std::to_string(limits.maxPixels) +
           " pixels (--max-pixels raises it)";
  }
  plan->pageWidth = static_cast<uint32_t>(pageWidth);
  plan->pageHeight = static_cast<uint32_t>(pageHeight);
  plan->pictureWidth = static_cast<uint32_t>(pictureWidth);
  plan->pictureHeight = static_cast<uint32_t>(pictureHeight);
  return "";
}

// Takes over `source` even on failure, when it is destroyed with the rotated wrapper.
std::unique_ptr<ImageSource> ArrangePage(std::unique_ptr<ImageSource> source,
                                         const PageGeometry &geometry, const PagePlan &plan,
                                         const ImageLimits &limits, std::string *error) {
  if (geometry.rotation != 0) {
    auto rotated = std::make_unique<RotatedSource>(std::move(source), geometry.rotation);
    if (!rotated->Load(limits)) {
      *error = rotated->error;
      return nullptr;
    }
    source = std::move(rotated);
  }
  // Has to follow the rotation, since the planned width and height are those of the turned
  // picture.
  source = ResampleImage(std::move(source), plan.pictureWidth, plan.pictureHeight, geometry.filter);
  // A picture that exactly covers its page needs no placing, which saves a copy of every row.
  if (plan.pageWidth == plan.pictureWidth && plan.pageHeight == plan.pictureHeight && plan.x == 0 &&
      plan.y == 0) {
    return source;
  }
  return std::make_unique<PlacedSource>(std::move(source), plan);
}

}  // namespace vzt
