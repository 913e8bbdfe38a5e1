// The `_virudozi` extension module: NumPy images in, the library's entry
// points called row by row in C++ with the interpreter's lock released,
// planes of dots, ink values or adjusted pictures out.
#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "colour/calibrate.h"
#include "colour/default_resources.h"
#include "driver/job_rules.h"
#include "driver/page_job.h"
#include "driver/preview_job.h"
#include "driver/resource_set.h"
#include "driver/status.h"
#include "files/atomic_file.h"
#include "files/temporaries.h"
#include "module_parts.h"
#include "pipeline/halftone_page.h"
#include "pipeline/halftone_run.h"
#include "pipeline/image_io.h"
#include "pipeline/input_profile.h"
#include "pipeline/print_preview.h"
#include "virudozi/virudozi.h"

namespace py = pybind11;

namespace {

using vzt::JobOptions;
using vzt::Method;
using vzt::ResourceSet;

// What the Python front hands over: C-order uint8 of shape (height, width, 1)
// (grey), (height, width, 3) (RGB) or (height, width, 4) (CMYK ink amounts,
// when the call says so). Conversion from other dtypes and the composition
// of alpha over white paper happen in the front.
using Image = py::array_t<uint8_t, py::array::c_style>;

// A failure the library reported: carries the result code to Python.
struct LibraryError {
  int32_t code;
  std::string message;
};

// A failure of the driver layer: LibraryError when the library refused a
// call, a plain error when the driver refused first (a resource, say).
void Check(const vzt::Status &status) {
  if (status.ok()) return;
  if (status.libraryResult != VZ_OK) throw LibraryError{status.libraryResult, status.message};
  throw std::runtime_error(status.message);
}

// A shared handle so that the default set is never copied.
struct Resources {
  // May or may not own the set: the default set's handle has a deleter that does nothing, while
  // loaded and unpickled sets are freed with their last handle.
  std::shared_ptr<const ResourceSet> set;
};

Resources DefaultResources() {
  const ResourceSet *set = nullptr;
  {
    // No Python object may be touched inside this block, so only the plain pointer leaves it.
    py::gil_scoped_release release;  // the blue noise takes a moment
    set = &vzt::DefaultResources();
  }
  // The library returns a reference that this handle does not own. The empty deleter lets handles
  // to it be copied and dropped like those of a loaded set, without freeing the library's object.
  return Resources{std::shared_ptr<const ResourceSet>(set, [](const ResourceSet *) {})};
}

// Paths come as str or os.PathLike.
Resources LoadResources(const std::filesystem::path &folder) {
  const std::string dir = folder.string();
  auto set = std::make_shared<ResourceSet>();
  std::string error = vzt::ImportResources(dir, set.get());
  // Read whole: a set goes to a cluster's workers as its bytes.
  if (error.empty()) error = set->ReadAll();
  if (!error.empty()) virudozi_python::RaiseFileError(dir, error, true);
  return Resources{std::move(set)};
}

void ExportResources(const Resources &resources, const std::filesystem::path &dir) {
  std::string error = vzt::ExportResources(*resources.set, dir.string());
  if (!error.empty()) virudozi_python::RaiseOSError(error);
}

Method ParseMethod(const std::string &name) {
  const vzt::MethodRule *method = vzt::MethodNamed(name);
  if (method == nullptr) {
    throw py::value_error("method must be " + vzt::MethodNameList("'") + ", not '" + name + "'");
  }
  return method->method;
}

void SetAdjustments(const std::vector<int> &adjustments, JobOptions *options) {
  if (adjustments.size() != 6) throw py::value_error("six adjustments expected");
  std::copy(adjustments.begin(), adjustments.end(), options->adjustments);
}

// The job of `options`. A broken rule is a ValueError naming the keywords;
// but an adjustment out of range is refused by every call the way
// the library's own check does (the preview context's): LibraryError with
// VZ_BAD_SETTINGS. Colour matching would otherwise take the value without a
// word.
vzt::ValidJob Validate(const JobOptions &options) {
  vzt::ValidJob job;
  const vzt::RuleBreak broken = vzt::ValidateJob(options, &job);
  if (broken.rule == vzt::JobRule::kAdjustment) {
    throw LibraryError{VZ_BAD_SETTINGS,
                       std::string(vzt::kAdjustmentNames[broken.adjustment].keyword) + " = " +
                           std::to_string(options.adjustments[broken.adjustment]) + " is outside " +
                           vzt::RangeText(broken.allowed) + ": " +
                           vzt::DescribeResult("the settings check", VZ_BAD_SETTINGS)};
  }
  if (broken.rule != vzt::JobRule::kNone) {
    throw py::value_error(vzt::DescribeRuleBreak(broken, options, vzt::OptionNames::kKeywords));
  }
  return job;
}

}  // namespace

void virudozi_python::RaiseOSError(const std::string &message) {
  PyErr_SetString(PyExc_OSError, message.c_str());
  throw py::error_already_set();
}

void virudozi_python::RaiseFileError(const std::string &path, const std::string &message,
                                     bool folder) {
  // What the system says of the path, as open() would raise it.
  int code = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a pipe: no wait
  if (fd < 0) {
    code = errno;
  } else {
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) != folder) code = folder ? ENOTDIR : EISDIR;
    ::close(fd);
  }
  if (code == 0) RaiseOSError(message);
  // The subclass OSError picks for the code, holding our message, which
  // names the file, what it was wanted for and the system's words (with
  // errno and filename set, str() would drop it for "[Errno 2] ...").
  const py::object kind = py::type::of(py::reinterpret_borrow<py::object>(PyExc_OSError)(code, ""));
  PyErr_SetObject(kind.ptr(), kind(message).ptr());
  throw py::error_already_set();
}

vzt::ValidJob virudozi_python::JobOfKeywords(int inks, const std::string &method,
                                             std::pair<int, int> resolution, int subMode,
                                             const std::vector<int> &adjustments, bool inkValues) {
  JobOptions options;
  options.inks = inks;
  options.inkValues = inkValues;
  // No method named: the ink count's default.
  options.method = method.empty() ? vzt::DefaultMethod(inks, inkValues) : ParseMethod(method);
  options.resolution1 = resolution.first;
  options.resolution2 = resolution.second;
  options.subMode = subMode;
  SetAdjustments(adjustments, &options);
  return Validate(options);
}

namespace {

using virudozi_python::JobOfKeywords;

// Writes a shape the way Python prints a tuple: (4, 5, 3) for three sides, and (7,) with the
// trailing comma for one.
std::string ShapeText(const py::array &array) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < array.ndim(); ++i) {
    text += (i ? ", " : "") + std::to_string(array.shape(i));
  }
  return text + (array.ndim() == 1 ? ",)" : ")");
}

// Checks an image's shape: h x w x 1 (grey), 3 (RGB) or, for `cmyk`, 4,
// with at most 65535 pixels a side, the most one call and one row index can
// take.
void CheckImage(const Image &image, bool cmyk, uint32_t *width, uint32_t *height,
                uint32_t *channels) {
  const bool shaped = image.ndim() == 3 &&
                      (cmyk ? image.shape(2) == 4 : image.shape(2) == 1 || image.shape(2) == 3);
  if (!shaped) {
    throw py::value_error(
        "image of shape " + ShapeText(image) + ": expected " +
        (cmyk ? "(height, width, 4) CMYK" : "(height, width, 1) or (height, width, 3)") + " uint8");
  }
  if (image.shape(0) < 1 || image.shape(1) < 1 || image.shape(0) > 65535 ||
      image.shape(1) > 65535) {
    throw py::value_error("image of shape " + ShapeText(image) +
                          ": its sides must be 1..65535 pixels");
  }
  *height = static_cast<uint32_t>(image.shape(0));
  *width = static_cast<uint32_t>(image.shape(1));
  *channels = static_cast<uint32_t>(image.shape(2));
}

// The page job's pixel format of an image's rows.
vzt::PixelFormat FormatOf(uint32_t channels) {
  return channels == 1   ? vzt::PixelFormat::kGrey
         : channels == 4 ? vzt::PixelFormat::kCmyk
                         : vzt::PixelFormat::kRgb;
}

// The returned reference points into the set that `keep` holds, so the caller's `keep` must live
// as long as the reference is used. Call it with the interpreter's lock held, since fetching the
// default set releases that lock for a while.
const ResourceSet &ChooseResources(const std::optional<Resources> &resources, Resources *keep) {
  *keep = resources ? *resources : DefaultResources();
  return *keep->set;
}

// Where each of a job's ink values goes among its planes: the look-up
// table's node order (six inks: cyan, light cyan, magenta, light magenta,
// yellow, black) to the planes' (cyan, magenta, yellow, black, light cyan,
// light magenta), so that every function gives the inks in one order.
std::vector<int> PlaneOfNode(int inks) {
  const std::vector<std::string> &planes = vzt::PlaneInkNames(inks);
  std::vector<int> planeOf;
  for (const std::string &ink : vzt::NodeInkNames(inks)) {
    planeOf.push_back(
        static_cast<int>(std::find(planes.begin(), planes.end(), ink) - planes.begin()));
  }
  return planeOf;
}

// Planes come channels last, as NumPy and scikit-image hold a picture's
// channels: (height, width, inks) of bool, or packed (height, bytes, inks),
// eight dots a byte, the first in the high bit.
py::array Halftone(const Image &image, bool cmyk, int inks, const std::string &method,
                   std::pair<int, int> resolution, int subMode, const std::vector<int> &adjustments,
                   std::optional<Resources> resources, bool packed) {
  uint32_t width, height, channels;
  CheckImage(image, cmyk, &width, &height, &channels);
  const vzt::ValidJob job = JobOfKeywords(inks, method, resolution, subMode, adjustments, cmyk);
  Resources keep;
  const ResourceSet &set = ChooseResources(resources, &keep);

  const size_t rowBytes = (width + 7) / 8;
  const size_t planeStride = rowBytes;
  const size_t count = static_cast<size_t>(inks);
  py::array result =
      packed ? py::array(py::array_t<uint8_t>({static_cast<size_t>(height), rowBytes, count}))
             : py::array(py::array_t<bool>(
                   {static_cast<size_t>(height), static_cast<size_t>(width), count}));
  uint8_t *out = static_cast<uint8_t *>(result.mutable_data());
  const uint8_t *in = image.data();
  vzt::PageJob page;
  vzt::Status status;
  {
    py::gil_scoped_release release;
    status = page.Start(set, job, width, FormatOf(channels));
    if (status.ok()) {
      std::vector<uint8_t> planes(planeStride * inks, 0);
      for (uint32_t y = 0; y < height; ++y) {
        status =
            page.Row(in + static_cast<size_t>(y) * width * channels, planes.data(), planeStride);
        if (!status.ok()) break;
        for (int k = 0; k < inks; ++k) {
          uint8_t *plane = &planes[k * planeStride];
          if (width % 8 != 0) plane[rowBytes - 1] &= static_cast<uint8_t>(0xFF00 >> (width % 8));
          if (packed) {
            uint8_t *row = out + static_cast<size_t>(y) * rowBytes * count + k;
            for (size_t b = 0; b < rowBytes; ++b) row[b * count] = plane[b];
          } else {
            uint8_t *row = out + static_cast<size_t>(y) * width * count + k;
            for (uint32_t x = 0; x < width; ++x) {
              row[x * count] = (plane[x >> 3] >> (7 - (x & 7))) & 1;
            }
          }
        }
      }
    }
  }
  Check(status);
  return result;
}

py::array Translate(const Image &image, int inks, const std::string &method,
                    std::pair<int, int> resolution, int subMode,
                    const std::vector<int> &adjustments, std::optional<Resources> resources) {
  uint32_t width, height, channels;
  CheckImage(image, false, &width, &height, &channels);
  const vzt::ValidJob job = JobOfKeywords(inks, method, resolution, subMode, adjustments, false);
  Resources keep;
  const ResourceSet &set = ChooseResources(resources, &keep);
  vzt::PageJob page;
  vzt::Status status;
  {
    py::gil_scoped_release release;
    status = page.Start(set, job, width, FormatOf(channels), false);
  }
  Check(status);
  const int nodeSize = page.NodeSize();
  const std::vector<int> planeOf = PlaneOfNode(inks);
  if (nodeSize != static_cast<int>(planeOf.size())) {
    throw std::runtime_error("the look-up table has " + std::to_string(nodeSize) +
                             " ink values a node for a job of " + std::to_string(inks) + " inks");
  }
  py::array_t<uint8_t> result(
      {static_cast<size_t>(height), static_cast<size_t>(width), static_cast<size_t>(nodeSize)});
  uint8_t *out = result.mutable_data();
  const uint8_t *in = image.data();
  {
    py::gil_scoped_release release;
    std::vector<uint8_t> nodes(static_cast<size_t>(width) * nodeSize);
    for (uint32_t y = 0; y < height && status.ok(); ++y) {
      status = page.Translate(in + static_cast<size_t>(y) * width * channels, nodes.data());
      uint8_t *row = out + static_cast<size_t>(y) * width * nodeSize;
      for (uint32_t x = 0; x < width; ++x) {
        for (int n = 0; n < nodeSize; ++n) row[x * nodeSize + planeOf[n]] = nodes[x * nodeSize + n];
      }
    }
  }
  Check(status);
  return result;
}

py::array Preview(const Image &image, const std::vector<int> &adjustments, int sharpness) {
  uint32_t width, height, channels;
  CheckImage(image, false, &width, &height, &channels);
  JobOptions options;
  SetAdjustments(adjustments, &options);
  const vzt::ValidJob job = Validate(options);
  vzt::PreviewJob preview;
  Check(preview.Start(job, sharpness, width, FormatOf(channels)));
  py::array_t<uint8_t> result(
      {static_cast<size_t>(height), static_cast<size_t>(width), static_cast<size_t>(3)});
  uint8_t *out = result.mutable_data();
  const uint8_t *in = image.data();
  vzt::Status status;
  {
    py::gil_scoped_release release;
    for (uint32_t y = 0; y < height && status.ok(); ++y) {
      status = preview.Row(in + static_cast<size_t>(y) * width * channels,
                           out + static_cast<size_t>(y) * width * 3);
    }
  }
  Check(status);
  return result;
}

// The profile a caller names for its pictures' colours; nullptr for none.
std::unique_ptr<vzt::InputProfile> LoadInputProfile(const std::optional<std::string> &path) {
  if (!path) return nullptr;
  std::string error;
  std::unique_ptr<vzt::InputProfile> profile = vzt::InputProfile::Load(*path, &error);
  if (!profile) virudozi_python::RaiseFileError(*path, error);
  return profile;
}

// Reads a picture with the tool's readers: 8-bit RGB, alpha laid over white
// paper, 16-bit samples rounded to 8 bits, and its colours taken to sRGB
// through `inputProfile` or its embedded profile as the tool takes them.
// `index` picks a page of several (0 the first); without it the file must
// hold one. Returns the pixels, what the colours were taken as, and a
// warning (a damaged embedded profile) or "".
py::tuple ReadImage(const std::string &path, const std::optional<std::string> &inputProfile,
                    std::optional<uint32_t> index) {
  std::string error;
  std::unique_ptr<vzt::InputProfile> chosen = LoadInputProfile(inputProfile);
  std::unique_ptr<vzt::ImageSource> source;
  std::string used, warning;
  bool several = false, unreadable = false;
  {
    py::gil_scoped_release release;
    source = vzt::OpenImage(path, vzt::ImageLimits{}, &error);
    unreadable = !source;
    if (source && index && !vzt::GoToPage(source.get(), *index + 1, &error)) source.reset();
    if (source && !index && source->MorePagesFollow()) several = true;
    if (source && source->cmyk) {
      error = source->name + ": holds CMYK ink values, not a picture in RGB or grey (open it " +
              "with Pillow, or halftone it with the tool)";
      source.reset();
    }
    if (source && !several) {
      source = vzt::ConvertToSrgb(std::move(source), chosen.get(), &used, &warning);
    }
  }
  if (unreadable) virudozi_python::RaiseFileError(path, error);
  if (several) {
    throw py::value_error(path + ": holds more than one page; index=N reads page N (0 the first)");
  }
  if (!source) throw py::value_error(error);
  const uint32_t width = source->width, height = source->height;
  py::array_t<uint8_t> result(
      {static_cast<size_t>(height), static_cast<size_t>(width), static_cast<size_t>(3)});
  uint8_t *out = result.mutable_data();
  bool ok = true;
  {
    py::gil_scoped_release release;
    for (uint32_t y = 0; y < height && ok; ++y) {
      ok = source->ReadRow(out + static_cast<size_t>(y) * width * 3);
    }
  }
  if (!ok) {
    // A grey profile meeting a picture in colour is the call's mistake; a
    // damaged file is the file's.
    if (chosen && chosen->grey()) throw py::value_error(source->error);
    virudozi_python::RaiseOSError(source->error);
  }
  return py::make_tuple(result, used, warning);
}

py::dict PageResult(const vzt::PageReport &report, int inks);

// One page exactly as the tool's halftone command does it: the same code
// writes the planes and preview.png into `outputDir`. A failure is not
// raised but reported in the result's "error", as the tool reports a page.
py::dict HalftonePageFile(const std::string &input, const std::string &outputDir, int inks,
                          const std::string &method, std::pair<int, int> resolution, int subMode,
                          const std::vector<int> &adjustments, std::optional<Resources> resources,
                          std::optional<std::pair<uint32_t, uint32_t>> fit, uint32_t previewSide,
                          const std::optional<std::string> &inputProfile, unsigned threads,
                          unsigned pagesAtOnce) {
  vzt::PageOptions options;
  std::unique_ptr<vzt::InputProfile> chosen = LoadInputProfile(inputProfile);
  options.inputProfile = chosen.get();
  options.job = JobOfKeywords(inks, method, resolution, subMode, adjustments);
  options.methodByDefault = method.empty();
  if (fit) {
    if (fit->first < 1 || fit->first > vzt::kMaxImageSide || fit->second < 1 ||
        fit->second > vzt::kMaxImageSide) {
      throw py::value_error("fit sides must be 1..65535 dots");
    }
    options.fitWidth = fit->first;
    options.fitHeight = fit->second;
  }
  if (previewSide < 1 || previewSide > 65535) {
    throw py::value_error("preview_side must be 1..65535 pixels");
  }
  options.previewSide = previewSide;
  std::string error;
  const std::shared_ptr<const vzt::PrintProfile> printProfile =
      vzt::ChoosePrintProfile(std::nullopt, &error);
  if (!printProfile) virudozi_python::RaiseFileError(vzt::DefaultPrintProfilePath(), error);
  options.printProfile = printProfile.get();
  Resources keep;
  const ResourceSet &set = ChooseResources(resources, &keep);
  std::vector<vzt::PageReport> reports;
  unsigned ranOn;
  {
    py::gil_scoped_release release;
    // The pool of `threads` is shared by the pages that run on it at once
    // in this process; each makes row batches for its share of it.
    ranOn = vzt::OnThreads(threads, [&] {
      options.pageThreads = vzt::PageThreadsOf(pagesAtOnce);
      reports = vzt::HalftoneInput(input, outputDir, options, set, nullptr);
    });
  }
  // A raster stream gives a report per page (in page-1, page-2, ...): the
  // first page's is the result, all of them are in "pages".
  py::list pages;
  for (const vzt::PageReport &page : reports) pages.append(PageResult(page, inks));
  py::dict result = pages[0].cast<py::dict>();
  if (reports.size() > 1) result["pages"] = pages;
  result["threads"] = ranOn;
  return result;
}

// Builds Python objects, so the lock must be held. The ink names come from the job's ink count and
// are present even when the report carries an error.
py::dict PageResult(const vzt::PageReport &report, int inks) {
  py::dict result;
  result["error"] = report.error;
  result["label"] = report.label;
  result["width"] = report.width;
  result["height"] = report.height;
  result["planes"] = report.planeFiles;
  result["preview"] = report.previewFile;
  result["coverage"] = report.coverage;
  result["input_profile"] = report.inputProfile;
  result["warning"] = report.warning;
  result["inks"] = vzt::PlaneInkNames(inks);
  py::dict seconds;
  seconds["decode"] = report.decodeSeconds;
  seconds["setup"] = report.setupSeconds;
  seconds["halftone"] = report.halftoneSeconds;
  seconds["write"] = report.writeSeconds;
  seconds["preview"] = report.previewSeconds;
  result["cpu_seconds"] = seconds;
  return result;
}

// The tool's simulated print of packed planes (inks, height, bytes a row),
// the picture its preview.png holds.
py::array SimulatePrint(const py::array_t<uint8_t, py::array::c_style> &packed, uint32_t width,
                        std::pair<int, int> resolution, uint32_t maxSide) {
  if (packed.ndim() != 3 ||
      (packed.shape(0) != 1 && packed.shape(0) != 4 && packed.shape(0) != 6)) {
    throw py::value_error("planes of shape " + ShapeText(packed) +
                          ": expected (1, 4 or 6 inks, height, width)");
  }
  const int inks = static_cast<int>(packed.shape(0));
  const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
  if (width < 1 || width > vzt::kMaxImageSide || packed.shape(1) < 1 ||
      packed.shape(1) > static_cast<py::ssize_t>(vzt::kMaxImageSide) ||
      static_cast<size_t>(packed.shape(2)) != rowBytes) {
    throw py::value_error("planes of shape " + ShapeText(packed) + " do not hold rows of " +
                          std::to_string(width) + " dots, at most 65535 a side");
  }
  if (maxSide < 1) throw py::value_error("max_side must be at least 1");
  if (resolution.first < 1 || resolution.second < 1) {
    throw py::value_error("resolutions must be positive");
  }
  const uint32_t height = static_cast<uint32_t>(packed.shape(1));
  std::string error;
  const std::shared_ptr<const vzt::PrintProfile> profile =
      vzt::ChoosePrintProfile(std::nullopt, &error);
  if (!profile) virudozi_python::RaiseFileError(vzt::DefaultPrintProfilePath(), error);
  // Light inks at the density of the default tables.
  const vzt::PrintModel model(*profile, inks, 100.0 / vzt::CalibrationParameters().lightDotPercent);
  vzt::PrintPreview preview;
  const uint8_t *in = packed.data();
  {
    py::gil_scoped_release release;
    preview.Start(width, height, model, resolution.first, resolution.second, maxSide);
    // As the tool lays out a row: one plane after the other, a spare byte
    // between them.
    const size_t planeStride = rowBytes + 1;
    std::vector<uint8_t> row(planeStride * inks, 0);
    for (uint32_t y = 0; y < height; ++y) {
      for (int k = 0; k < inks; ++k) {
        const uint8_t *src = in + (static_cast<size_t>(k) * height + y) * rowBytes;
        std::copy(src, src + rowBytes, &row[k * planeStride]);
        if (width % 8 != 0) row[k * planeStride + rowBytes - 1] &= 0xFF00 >> (width % 8);
      }
      preview.AddRow(row.data(), planeStride);
    }
  }
  py::array_t<uint8_t> result({static_cast<size_t>(preview.previewHeight),
                               static_cast<size_t>(preview.previewWidth), static_cast<size_t>(3)});
  std::copy(preview.Pixels().begin(), preview.Pixels().end(), result.mutable_data());
  return result;
}

}  // namespace

PYBIND11_MODULE(_virudozi, m) {
  m.doc() = "Colour matching and halftoning for ink-jet printing";
  m.attr("__version__") = VIRUDOZI_VERSION_STRING;

  static py::exception<LibraryError> errorType(m, "LibraryError", PyExc_RuntimeError);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const LibraryError &e) {
      py::object error = py::reinterpret_borrow<py::object>(errorType)(e.message);
      error.attr("code") = e.code;
      error.attr("meaning") = VzResultText(e.code);
      PyErr_SetObject(errorType.ptr(), error.ptr());
    }
  });

  m.def(
      "result_text", [](int32_t code) { return std::string(VzResultText(code)); }, py::arg("code"),
      "The meaning of a result code.");

  py::class_<Resources>(m, "Resources")
      .def_property_readonly("origin", [](const Resources &r) { return r.set->origin; })
      .def("__len__", [](const Resources &r) { return r.set->items.size(); })
      .def("export", &ExportResources, py::arg("directory"),
           "Writes every resource into a directory (created if missing).")
      // Pickled as its bytes, so that a set goes to a cluster's workers as
      // data: no shared folder or memory is assumed.
      .def(py::pickle(
          [](const Resources &r) {
            py::list items;
            for (const auto &[key, bytes] : r.set->items) {
              items.append(py::make_tuple(
                  static_cast<int>(key.kind), key.id,
                  py::bytes(reinterpret_cast<const char *>(bytes.data()), bytes.size())));
            }
            return py::make_tuple(r.set->origin, items);
          },
          [](const py::tuple &state) {
            if (state.size() != 2) throw std::runtime_error("not a pickled Resources");
            auto set = std::make_shared<ResourceSet>();
            set->origin = state[0].cast<std::string>();
            for (const py::handle item : state[1].cast<py::list>()) {
              auto [kind, id, bytes] = item.cast<std::tuple<int, int, std::string>>();
              if (kind < static_cast<int>(vzt::ResourceKind::kModeTable) ||
                  kind > static_cast<int>(vzt::ResourceKind::kMatrix)) {
                throw std::runtime_error("not a pickled Resources");
              }
              set->items[{static_cast<vzt::ResourceKind>(kind), id}] =
                  vzt::Bytes(bytes.begin(), bytes.end());
            }
            return Resources{std::move(set)};
          }))
      .def("__repr__", [](const Resources &r) {
        return "<virudozi.Resources " + r.set->origin + ", " + std::to_string(r.set->items.size()) +
               " resources>";
      });

  m.def("default_resources", &DefaultResources, "The resources generated by our own code.");
  m.def("load_resources", &LoadResources, py::arg("directory"),
        "Reads the resource files of a directory.");
  m.def("halftone", &Halftone, py::arg("image"), py::arg("cmyk"), py::arg("inks"),
        py::arg("method"), py::arg("resolution"), py::arg("sub_mode"), py::arg("adjustments"),
        py::arg("resources"), py::arg("packed"));
  m.def("translate", &Translate, py::arg("image"), py::arg("inks"), py::arg("method"),
        py::arg("resolution"), py::arg("sub_mode"), py::arg("adjustments"), py::arg("resources"));
  m.def("preview", &Preview, py::arg("image"), py::arg("adjustments"), py::arg("sharpness"));
  m.def("read_image", &ReadImage, py::arg("path"), py::arg("input_profile"), py::arg("index"));
  m.def(
      "input_profile_description",
      [](const std::string &path) { return LoadInputProfile(path)->description(); },
      py::arg("path"), "The description of an input profile; raises naming the file if unusable.");
  m.def("simulate_print", &SimulatePrint, py::arg("packed"), py::arg("width"),
        py::arg("resolution"), py::arg("max_side"));
  m.def(
      "clean_up_abandoned",
      [](const std::string &folder) {
        std::vector<std::string> notes;
        {
          py::gil_scoped_release release;
          vzt::SetCleanUpNotes([&notes](const std::string &note) { notes.push_back(note); });
          vzt::CleanUpAbandonedStagings(folder);
          vzt::SetCleanUpNotes(nullptr);
        }
        return notes;
      },
      py::arg("folder"),
      "Finishes or removes what runs that died (a lost worker) left in a page folder; "
      "answers what was done.");
  m.def(
      "page_folder_name",
      [](const std::string &input) {
        return vzt::SafeFileName(std::filesystem::path(input).stem().string(), "page");
      },
      py::arg("input"), "The tool's page folder name for an input: its stem, made safe.");
  m.def(
      "plane_ink_names",
      [](int inks) {
        if (!vzt::IsInkCount(inks)) throw py::value_error("inks must be 1, 4 or 6");
        return vzt::PlaneInkNames(inks);
      },
      py::arg("inks"), "The inks of the planes of a job, in plane order.");
  m.def(
      "node_ink_names",
      [](int inks) {
        if (!vzt::IsInkCount(inks)) throw py::value_error("inks must be 1, 4 or 6");
        return vzt::NodeInkNames(inks);
      },
      py::arg("inks"), "The inks of a job's ink values (translate's order).");
  m.def("may_hold_pages", &vzt::MayHoldPages, py::arg("path"),
        "True when the input may hold several pages, each written to a page-N folder.");
  m.def("halftone_page", &HalftonePageFile, py::arg("input"), py::arg("output_dir"),
        py::arg("inks"), py::arg("method"), py::arg("resolution"), py::arg("sub_mode"),
        py::arg("adjustments"), py::arg("resources"), py::arg("fit"), py::arg("preview_side"),
        py::arg("input_profile") = py::none(), py::arg("threads") = 0,
        py::arg("pages_at_once") = 1);

  virudozi_python::BindColourCheck(m, [](const py::object &given) {
    return given.is_none() ? DefaultResources().set : given.cast<Resources>().set;
  });
}
