// The page API (virudozi/page.h): resource sets and page jobs over the
// driver layer. Nothing may leave these functions as an exception: every
// failure, a failed allocation included, becomes a status and a message.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "colour/default_resources.h"
#include "driver/job_rules.h"
#include "driver/page_job.h"
#include "driver/resource_set.h"
#include "virudozi/page.h"

// Turns C calls into driver work in two stages: a resource handle gathers a set from the default
// tables, a folder or memory, and a job binds that set to checked settings and halftones a page
// row by row. Both handles hold the set through a shared pointer, so a job keeps what it started
// with when the handle is closed or given new resources. Rows must arrive in order from 0, singly
// or as a whole image on a fresh job. A refused argument leaves the job usable, while a failure
// inside the driver's row code ends it. Messages go to the caller's buffer until a job exists,
// then into the job.
struct VzpResources {
  std::shared_ptr<const vzt::ResourceSet> set;
  // A set of our own that no job shares yet may be changed in place; any
  // other is copied first (the default set belongs to the whole process).
  bool owned = false;
};

// Members are destroyed in reverse order, so page goes before set and the resources it was started
// on are still there at that moment. Keep set declared above page.
struct VzpJob {
  // The job's own reference: the set may be closed while the job runs.
  std::shared_ptr<const vzt::ResourceSet> set;
  // A copy, so the caller may change or free its own struct after VzpJobNew. The row calls take
  // the height, width and pixel format from here.
  VzpJobSettings settings{};
  // Keeps the count of rows done. NextRow is the order that the row calls check against.
  vzt::PageJob page;
  // Set only by RunRow and not reset afterwards: once a row has failed, the job cannot be revived
  // and a new one is needed.
  bool failed = false;
  // Fixed, so that reporting a failed allocation needs none.
  char message[512] = "";
};

namespace {

// VzpResourcesAdd casts the caller's number straight to ResourceKind, so the two enums must agree.
// Renumbering either one stops the build here instead of filing resources under the wrong kind.
static_assert(static_cast<int>(vzt::ResourceKind::kModeTable) == VZP_RESOURCE_MODE_TABLE &&
              static_cast<int>(vzt::ResourceKind::kLut) == VZP_RESOURCE_LOOKUP_TABLE &&
              static_cast<int>(vzt::ResourceKind::kDirectory) == VZP_RESOURCE_DIRECTORY &&
              static_cast<int>(vzt::ResourceKind::kGrid) == VZP_RESOURCE_GRID &&
              static_cast<int>(vzt::ResourceKind::kMatrix) == VZP_RESOURCE_MATRIX);

// The page API's codes are the driver's tables' indexes and codes.
static_assert(vzt::kPrinterResolutions[VZP_RESOLUTION_720X720].horizontal == 720 &&
              vzt::kPrinterResolutions[VZP_RESOLUTION_720X720].vertical == 720 &&
              vzt::kPrinterResolutions[VZP_RESOLUTION_1440X720].horizontal == 1440 &&
              vzt::kPrinterResolutions[VZP_RESOLUTION_1440X720].vertical == 720 &&
              vzt::kPrinterResolutions[VZP_RESOLUTION_720X1440].horizontal == 720 &&
              vzt::kPrinterResolutions[VZP_RESOLUTION_720X1440].vertical == 1440);
// ReadSettings finds the method through this code, so a changed value in the rule table would
// silently run another method for existing callers.
static_assert(vzt::RuleOf(vzt::Method::kDiffusion).pageApiCode == VZP_METHOD_DIFFUSION &&
              vzt::RuleOf(vzt::Method::kThreshold).pageApiCode == VZP_METHOD_THRESHOLD &&
              vzt::RuleOf(vzt::Method::kMatrix).pageApiCode == VZP_METHOD_MATRIX &&
              vzt::RuleOf(vzt::Method::kCombined).pageApiCode == VZP_METHOD_COMBINED);

// Takes a va_list so that Fail and JobFail can share it. The size includes the closing zero: a 512
// byte buffer keeps at most 511 characters and longer text is cut, still terminated.
void Print(char *buffer, size_t size, const char *format, va_list args) {
  // Callers may decline the message by passing null or size 0; the status still tells them the
  // outcome.
  if (buffer == nullptr || size == 0) return;
  std::vsnprintf(buffer, size, format, args);
}

// Writes a message into a caller's buffer (when there is one) and answers
// the status.
VzpStatus Fail(char *buffer, size_t size, VzpStatus status, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// Handing the status back lets a check report and leave in a single return statement.
VzpStatus Fail(char *buffer, size_t size, VzpStatus status, const char *format, ...) {
  va_list args;
  va_start(args, format);
  Print(buffer, size, format, args);
  va_end(args);
  return status;
}

// Writes into the job's own buffer, where VzpJobMessage finds it, and leaves the failed flag
// alone. A call refused for its arguments can therefore be corrected and repeated; RunRow sets the
// flag itself when the failure is final.
VzpStatus JobFail(VzpJob *job, VzpStatus status, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
VzpStatus JobFail(VzpJob *job, VzpStatus status, const char *format, ...) {
  va_list args;
  va_start(args, format);
  Print(job->message, sizeof job->message, format, args);
  va_end(args);
  return status;
}

// Run at the start of a call, so that after VZP_OK no text from an earlier failure is left in the
// caller's buffer.
void Clear(char *buffer, size_t size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
}

VzpStatus StatusOf(vzt::Fault fault) {
  switch (fault) {
    case vzt::Fault::kNone: return VZP_OK;
    case vzt::Fault::kBadSettings: return VZP_BAD_SETTINGS;
    case vzt::Fault::kMissingResource: return VZP_RESOURCE_MISSING;
    case vzt::Fault::kDamagedResource: return VZP_RESOURCE_DAMAGED;
    case vzt::Fault::kOutOfMemory: return VZP_OUT_OF_MEMORY;
    case vzt::Fault::kLibrary: return VZP_LIBRARY_FAILED;
  }
  // Reached only for a value outside the enumerators. Without a default label in the switch, a
  // compiler can warn when a new Fault has no status.
  return VZP_LIBRARY_FAILED;
}

// A custom resolution outside the dpi range or the library's ratio.
VzpStatus RefuseResolution(const vzt::JobOptions &options, char *message, size_t size) {
  return Fail(message, size, VZP_BAD_SETTINGS,
              "resolution %dx%d: the dpi must be %s and equal or one twice the other",
              options.resolution1, options.resolution2, vzt::RangeText(vzt::kDpiRange).c_str());
}

// A job rule the settings break, in the names of the settings' fields.
VzpStatus RefuseRuleBreak(const vzt::RuleBreak &broken, const vzt::JobOptions &options,
                          char *message, size_t size) {
  // Covers the rules that ValidateJob reports; broken says which one and, where it applies, the
  // allowed range or the index of the adjustment. The refused values themselves are quoted from
  // options.
  switch (broken.rule) {
    case vzt::JobRule::kNone: return VZP_OK;
    case vzt::JobRule::kInks:
      return Fail(message, size, VZP_UNKNOWN_ENUM,
                  "inks %d is not a VzpInks value (1 black, 4 cmyk, 6 six inks)", options.inks);
    case vzt::JobRule::kSubMode:
      return Fail(message, size, VZP_BAD_SETTINGS, "subMode %d is outside %s", options.subMode,
                  vzt::RangeText(broken.allowed).c_str());
    case vzt::JobRule::kAdjustment:
      // One index serves both the name table and the values, so both must list the adjustments in
      // the same order.
      return Fail(message, size, VZP_BAD_SETTINGS, "%s %d is outside %s",
                  vzt::kAdjustmentNames[broken.adjustment].field,
                  options.adjustments[broken.adjustment], vzt::RangeText(broken.allowed).c_str());
    case vzt::JobRule::kResolutionRatio: return RefuseResolution(options, message, size);
    case vzt::JobRule::kCombinedInks:
      return Fail(message, size, VZP_BAD_SETTINGS,
                  "method VZP_METHOD_COMBINED needs four inks (VZP_INKS_CMYK)");
    case vzt::JobRule::kInkValues:
      return Fail(message, size, VZP_BAD_SETTINGS,
                  "pixelFormat VZP_PIXELS_CMYK needs four inks (VZP_INKS_CMYK) and "
                  "VZP_METHOD_DIFFUSION");
  }
  return VZP_BAD_SETTINGS;
}

// Checks the settings and turns them into the driver's validated job;
// VZP_OK or a failure with its message. The fields that only the page API
// has (the enums' codes, the page's size, a custom resolution's range) are
// checked first, then the job's rules.
VzpStatus ReadSettings(const VzpJobSettings &s, vzt::ValidJob *job, char *message, size_t size) {
  // The size stands in for the struct's version and has to be tested first: with another layout,
  // the fields after it could not be read meaningfully.
  if (s.structSize != sizeof(VzpJobSettings)) {
    return Fail(message, size, VZP_UNKNOWN_STRUCT,
                "settings structSize %u is unknown to this library (version %s takes %zu); "
                "call VzpJobSettingsInit",
                s.structSize, VIRUDOZI_VERSION_STRING, sizeof(VzpJobSettings));
  }
  if (!vzt::IsInkCount(s.inks)) {
    return Fail(message, size, VZP_UNKNOWN_ENUM,
                "inks %d is not a VzpInks value (1 black, 4 cmyk, 6 six inks)", s.inks);
  }
  // Null means an unknown code, so the test below must stay ahead of the use of method->method.
  const vzt::MethodRule *method = vzt::MethodOfPageApiCode(s.method);
  if (method == nullptr) {
    return Fail(message, size, VZP_UNKNOWN_ENUM, "method %d is not a VzpMethod value (0..3)",
                s.method);
  }
  // These bounds also guard the table lookup further down, where the code is used as an index. The
  // custom code passes here but has no table entry and takes its own branch.
  if (s.resolution < VZP_RESOLUTION_720X720 || s.resolution > VZP_RESOLUTION_CUSTOM) {
    return Fail(message, size, VZP_UNKNOWN_ENUM,
                "resolution %d is not a VzpResolution value (0..3)", s.resolution);
  }
  if (s.pixelFormat < VZP_PIXELS_RGB || s.pixelFormat > VZP_PIXELS_CMYK) {
    return Fail(message, size, VZP_UNKNOWN_ENUM,
                "pixelFormat %d is not a VzpPixelFormat value (0..3)", s.pixelFormat);
  }
  if (const vzt::Status fits = vzt::CheckRowWidth(s.width); !fits.ok()) {
    return Fail(message, size, VZP_BAD_SETTINGS, "%s", fits.message.c_str());
  }
  // The row calls compute height - 1 in unsigned arithmetic, which would wrap to a huge number for
  // a page without rows.
  if (s.height < 1) return Fail(message, size, VZP_BAD_SETTINGS, "height is 0");
  vzt::JobOptions options;
  options.inks = s.inks;
  options.method = method->method;
  if (s.resolution == VZP_RESOLUTION_CUSTOM) {
    // Stored before the range test because RefuseResolution prints the two values out of options.
    options.resolution1 = s.horizontalDpi;
    options.resolution2 = s.verticalDpi;
    // Only the range of each value is tested here. Their ratio is left to ValidateJob, whose
    // kResolutionRatio answer leads to the same message.
    if (!vzt::kDpiRange.Holds(s.horizontalDpi) || !vzt::kDpiRange.Holds(s.verticalDpi)) {
      return RefuseResolution(options, message, size);
    }
  } else {
    options.resolution1 = vzt::kPrinterResolutions[s.resolution].horizontal;
    options.resolution2 = vzt::kPrinterResolutions[s.resolution].vertical;
  }
  options.subMode = s.subMode;
  // The order matters: a broken adjustment comes back as an index into this list. Contrast is
  // index 1 here, so entry 1 of kAdjustmentNames has to be contrast too.
  const int32_t adjustments[6] = {s.brightness, s.contrast,    s.saturation,
                                  s.redOffset,  s.greenOffset, s.blueOffset};
  std::copy(adjustments, adjustments + 6, options.adjustments);
  // CMYK pixels carry ink values rather than colours. The flag makes ValidateJob insist on four
  // inks and diffusion, reported as kInkValues.
  options.inkValues = s.pixelFormat == VZP_PIXELS_CMYK;
  // Success takes this path too: kNone becomes VZP_OK, and job then holds the validated options.
  return RefuseRuleBreak(vzt::ValidateJob(options, job), options, message, size);
}

// The default label answers for VZP_PIXELS_RGB but would also swallow an unknown code, so call
// this only with a format that ReadSettings has accepted.
vzt::PixelFormat FormatOf(int32_t format) {
  switch (format) {
    case VZP_PIXELS_XRGB: return vzt::PixelFormat::kXrgb;
    case VZP_PIXELS_GREY: return vzt::PixelFormat::kGrey;
    case VZP_PIXELS_CMYK: return vzt::PixelFormat::kCmyk;
    default: return vzt::PixelFormat::kRgb;
  }
}

// Halftones the next row into out + k * outStride; the arguments are
// checked.
// The bytes from the start of the first of `count` + 1 blocks `stride`
// apart to the end of the last, `last` bytes long: count * stride + last;
// false when that does not fit in a size_t (no buffer is that large).
bool SpanBytes(size_t count, size_t stride, size_t last, size_t *total) {
  // The builtins return true on overflow, and the sum is tried only if the product fitted. For 4
  // planes with a stride of 100 and rows of 90 bytes, count is 3 and the total 3 * 100 + 90 = 390,
  // not 400: nothing is needed after the last row. When the answer is false, total must not be
  // used.
  return !__builtin_mul_overflow(count, stride, total) &&
         !__builtin_add_overflow(*total, last, total);
}

// Both row functions reach the driver through here, after checking pointers, order and sizes. A
// failed status and an exhausted memory end the job alike.
VzpStatus RunRow(VzpJob *job, const uint8_t *pixels, uint8_t *out, size_t outStride) {
  try {
    const vzt::Status row = job->page.Row(pixels, out, outStride);
    if (row.ok()) return VZP_OK;
    job->failed = true;
    return JobFail(job, StatusOf(row.fault), "%s", row.message.c_str());
  } catch (const std::bad_alloc &) {
    // Only a failed row builds a message.
    job->failed = true;
    return JobFail(job, VZP_OUT_OF_MEMORY, "row %u failed, and memory ran out describing why",
                   job->page.NextRow());
  }
}

// A job's call may not go on after a failure that ended the job.
bool Usable(VzpJob *job, VzpStatus *status) {
  if (!job->failed) return true;
  *status = VZP_JOB_FAILED;
  // The message of the failure that ended the job stays.
  return false;
}

}  // namespace

extern "C" {

void VzpJobSettingsInit(VzpJobSettings *settings) {
  // There is no status to return, so null is simply ignored.
  if (settings == nullptr) return;
  *settings = VzpJobSettings{};
  // This is the value ReadSettings compares, which is why a caller has to start from this
  // function. Width and height stay 0 and must be filled in; a height of 0 is refused.
  settings->structSize = sizeof(VzpJobSettings);
  settings->inks = VZP_INKS_CMYK;
  settings->method = VZP_METHOD_DIFFUSION;
  settings->resolution = VZP_RESOLUTION_720X720;
  settings->pixelFormat = VZP_PIXELS_RGB;
}

// The answers are string literals: they last as long as the program and must not be freed.
const char *VzpStatusText(VzpStatus status) {
  switch (status) {
    case VZP_OK: return "success";
    case VZP_NULL_ARGUMENT: return "a required pointer is null";
    case VZP_SHORT_BUFFER: return "a buffer is too small";
    case VZP_UNKNOWN_ENUM: return "a value that is none of the named ones";
    case VZP_BAD_SETTINGS: return "settings out of range or not fitting together";
    case VZP_UNKNOWN_STRUCT: return "a settings struct of an unknown size";
    case VZP_ROW_OUT_OF_ORDER: return "rows out of order";
    case VZP_PAST_PAGE: return "a row past the end of the page";
    case VZP_RESOURCE_MISSING: return "a resource is missing";
    case VZP_RESOURCE_DAMAGED: return "a resource is damaged";
    case VZP_OUT_OF_MEMORY: return "out of memory";
    case VZP_LIBRARY_FAILED: return "the core library refused a call";
    case VZP_JOB_FAILED: return "the job ended with an earlier failure";
  }
  // A C caller can pass any integer as a status, so values without a name need an answer too.
  return "unknown status";
}

const char *VzpVersion(void) {
  return VIRUDOZI_VERSION_STRING;
}

VzpStatus VzpResourcesOpenDefault(VzpResources **resources, char *message, size_t messageSize) {
  Clear(message, messageSize);
  if (resources == nullptr) {
    return Fail(message, messageSize, VZP_NULL_ARGUMENT, "resources (the result) is null");
  }
  *resources = nullptr;
  try {
    // The first call in the process builds the set, which may mean calibrating the tables and can
    // take long; later calls reuse it, and simultaneous first calls wait for one build. A print
    // profile that cannot be loaded is no failure here: the set is then uncalibrated and its
    // origin says so.
    const vzt::ResourceSet *set = &vzt::DefaultResources();
    auto handle = std::make_unique<VzpResources>();
    // The default set lives as long as the process.
    handle->set = std::shared_ptr<const vzt::ResourceSet>(set, [](const vzt::ResourceSet *) {});
    *resources = handle.release();
    return VZP_OK;
  } catch (const std::bad_alloc &) {
    return Fail(message, messageSize, VZP_OUT_OF_MEMORY,
                "out of memory while building the default resource set");
  }
}

VzpStatus VzpResourcesOpenFolder(const char *folder, VzpResources **resources, char *message,
                                 size_t messageSize) {
  Clear(message, messageSize);
  if (resources == nullptr) {
    return Fail(message, messageSize, VZP_NULL_ARGUMENT, "resources (the result) is null");
  }
  *resources = nullptr;
  if (folder == nullptr) return Fail(message, messageSize, VZP_NULL_ARGUMENT, "folder is null");
  try {
    auto set = std::make_shared<vzt::ResourceSet>();
    // Filled in by the import to tell an absent resource from an unusable one, which decides
    // between the two statuses below.
    bool missing = false;
    std::string failure = vzt::ImportResources(folder, set.get(), &missing);
    if (!failure.empty()) {
      return Fail(message, messageSize, missing ? VZP_RESOURCE_MISSING : VZP_RESOURCE_DAMAGED, "%s",
                  failure.c_str());
    }
    // A damaged file is refused now, naming it, rather than when some job
    // happens to ask for it.
    failure = set->ReadAll();
    if (!failure.empty()) {
      return Fail(message, messageSize, VZP_RESOURCE_DAMAGED, "%s", failure.c_str());
    }
    // The first unusable item ends the call. No handle exists yet at this point, so the caller's
    // result stays null and the half-checked set is freed with its pointer.
    for (const auto &[key, bytes] : set->items) {
      std::string problem = vzt::CheckResource(key.kind, bytes, 0);
      if (!problem.empty()) {
        return Fail(message, messageSize, VZP_RESOURCE_DAMAGED, "%s in %s is unusable: %s",
                    vzt::ResourceFileName(key.kind, key.id).c_str(), folder, problem.c_str());
      }
    }
    auto handle = std::make_unique<VzpResources>();
    handle->set = std::move(set);
    // Nobody else refers to this fresh set, so VzpResourcesAdd may extend it without a copy.
    handle->owned = true;
    *resources = handle.release();
    return VZP_OK;
  } catch (const std::bad_alloc &) {
    // Must come before the handler for std::exception, from which bad_alloc derives; otherwise
    // exhausted memory would be reported as a damaged resource.
    return Fail(message, messageSize, VZP_OUT_OF_MEMORY, "out of memory while reading %s", folder);
  } catch (const std::exception &error) {
    return Fail(message, messageSize, VZP_RESOURCE_DAMAGED, "reading %s: %s", folder, error.what());
  }
}

VzpStatus VzpResourcesExport(const VzpResources *resources, const char *folder, char *message,
                             size_t messageSize) {
  Clear(message, messageSize);
  if (resources == nullptr) {
    return Fail(message, messageSize, VZP_NULL_ARGUMENT, "resources is null");
  }
  if (folder == nullptr) return Fail(message, messageSize, VZP_NULL_ARGUMENT, "folder is null");
  try {
    std::string failure = vzt::ExportResources(*resources->set, folder);
    if (!failure.empty()) {
      // Apart from exhausted memory, a failed export has just this one status, so only the text
      // tells the causes apart.
      return Fail(message, messageSize, VZP_RESOURCE_DAMAGED, "%s", failure.c_str());
    }
    return VZP_OK;
  } catch (const std::bad_alloc &) {
    return Fail(message, messageSize, VZP_OUT_OF_MEMORY, "out of memory while writing %s", folder);
  } catch (const std::exception &error) {
    return Fail(message, messageSize, VZP_RESOURCE_DAMAGED, "writing %s: %s", folder, error.what());
  }
}

VzpStatus VzpResourcesNew(const char *origin, VzpResources **resources, char *message,
                          size_t messageSize) {
  Clear(message, messageSize);
  if (resources == nullptr) {
    return Fail(message, messageSize, VZP_NULL_ARGUMENT, "resources (the result) is null");
  }
  *resources = nullptr;
  try {
    auto set = std::make_shared<vzt::ResourceSet>();
    // The text is copied, so the caller's string need not outlive the call.
    set->origin = origin != nullptr ? origin : "resources in memory";
    auto handle = std::make_unique<VzpResources>();
    handle->set = std::move(set);
    handle->owned = true;
    *resources = handle.release();
    return VZP_OK;
  } catch (const std::bad_alloc &) {
    return Fail(message, messageSize, VZP_OUT_OF_MEMORY, "out of memory for a resource set");
  }
}

VzpStatus VzpResourcesAdd(VzpResources *resources, int32_t kind, int32_t id, const void *bytes,
                          size_t size, char *message, size_t messageSize) {
  Clear(message, messageSize);
  if (resources == nullptr) {
    return Fail(message, messageSize, VZP_NULL_ARGUMENT, "resources is null");
  }
  // Null is accepted together with size 0 and adds an empty resource.
  if (bytes == nullptr && size != 0) {
    return Fail(message, messageSize, VZP_NULL_ARGUMENT, "bytes is null");
  }
  if (kind < VZP_RESOURCE_MODE_TABLE || kind > VZP_RESOURCE_MATRIX) {
    return Fail(message, messageSize, VZP_UNKNOWN_ENUM,
                "kind %d is not a VzpResourceKind value (0..4)", kind);
  }
  if (id < 0 || id > 32767) {
    return Fail(message, messageSize, VZP_BAD_SETTINGS, "identifier %d is outside 0..32767", id);
  }
  try {
    const auto *from = static_cast<const uint8_t *>(bytes);
    // Copied before the set is touched: the caller may free its buffer afterwards, and running out
    // of memory here leaves the handle as it was.
    vzt::Bytes copy(from, from + size);
    std::shared_ptr<vzt::ResourceSet> set;
    // Each job holds a reference of its own, so a count of 1 means that only this handle sees the
    // set. With one job running the count is 2: the set is copied and the job goes on with the old
    // one, unchanged.
    if (resources->owned && resources->set.use_count() == 1) {
      // Dropping const is allowed because owned sets were created as non-const objects; the
      // default set, a const object, does not get here.
      set = std::const_pointer_cast<vzt::ResourceSet>(resources->set);
    } else {
      set = std::make_shared<vzt::ResourceSet>(*resources->set);
    }
    // An entry with the same kind and identifier is replaced, not kept beside the new one.
    set->items[{static_cast<vzt::ResourceKind>(kind), id}] = std::move(copy);
    // Swapped in last, so a copy that fails halfway leaves the handle on its former set.
    resources->set = std::move(set);
    // Adding 100 tables to the default set copies it once, on the first call, as long as no job is
    // started in between.
    resources->owned = true;
    return VZP_OK;
  } catch (const std::bad_alloc &) {
    return Fail(message, messageSize, VZP_OUT_OF_MEMORY, "out of memory adding %s %d",
                vzt::KindName(static_cast<vzt::ResourceKind>(kind)), id);
  }
}

void VzpResourcesClose(VzpResources *resources) {
  // Drops just this handle's reference; the set goes when the last job using it does. The default
  // set has a deleter that does nothing and stays. Null is accepted.
  delete resources;
}

VzpStatus VzpJobNew(const VzpResources *resources, const VzpJobSettings *settings, VzpJob **job,
                    char *message, size_t messageSize) {
  Clear(message, messageSize);
  if (job == nullptr)
    return Fail(message, messageSize, VZP_NULL_ARGUMENT, "job (the result) is null");
  *job = nullptr;
  if (resources == nullptr) {
    return Fail(message, messageSize, VZP_NULL_ARGUMENT, "resources is null");
  }
  if (settings == nullptr) return Fail(message, messageSize, VZP_NULL_ARGUMENT, "settings is null");
  // Only structSize is read before the size is known to be ours.
  uint32_t structSize = 0;
  // Reading from the struct's first bytes works only while structSize remains its first member.
  std::memcpy(&structSize, settings, sizeof structSize);
  if (structSize != sizeof(VzpJobSettings)) {
    // A zeroed struct carrying the foreign size: ReadSettings stops at its first test and writes
    // the message, without any further read of the caller's memory.
    VzpJobSettings probe{};
    probe.structSize = structSize;
    vzt::ValidJob unused;
    return ReadSettings(probe, &unused, message, messageSize);
  }
  try {
    auto made = std::make_unique<VzpJob>();
    vzt::ValidJob valid;
    VzpStatus status = ReadSettings(*settings, &valid, message, messageSize);
    if (status != VZP_OK) return status;
    made->settings = *settings;
    // Taken before Start, which works on the job's own reference rather than on the handle's.
    made->set = resources->set;
    const vzt::Status started =
        made->page.Start(*made->set, valid, settings->width, FormatOf(settings->pixelFormat));
    if (!started.ok()) {
      // The unfinished job is destroyed on return, so the message has to go to the caller's
      // buffer, not into the job.
      return Fail(message, messageSize, StatusOf(started.fault), "%s", started.message.c_str());
    }
    *job = made.release();
    return VZP_OK;
  } catch (const std::bad_alloc &) {
    return Fail(message, messageSize, VZP_OUT_OF_MEMORY, "out of memory while starting the job");
  }
}

void VzpJobDelete(VzpJob *job) {
  delete job;
}

const char *VzpJobMessage(const VzpJob *job) {
  // Points into the job: the text is overwritten by later row calls and gone after VzpJobDelete.
  // Copy it to keep it.
  return job == nullptr ? "job is null" : job->message;
}

int VzpJobPlanes(const VzpJob *job) {
  return job == nullptr ? 0 : job->page.Planes();
}

size_t VzpJobPlaneRowBytes(const VzpJob *job) {
  return job == nullptr ? 0 : job->page.PlaneRowBytes();
}

const char *VzpJobPlaneName(const VzpJob *job, int plane) {
  if (job == nullptr || plane < 0 || plane >= job->page.Planes()) return nullptr;
  return vzt::PlaneInkNames(job->page.Planes())[plane].c_str();
}

uint32_t VzpJobNextRow(const VzpJob *job) {
  return job == nullptr ? 0 : job->page.NextRow();
}

VzpStatus VzpJobDotPercents(const VzpJob *job, int32_t *lightDotPercent, int32_t *darkDotPercent) {
  if (job == nullptr || lightDotPercent == nullptr || darkDotPercent == nullptr) {
    // The job is const and there is no message buffer, so the status is the whole answer.
    return VZP_NULL_ARGUMENT;
  }
  *lightDotPercent = job->page.LightDotPercent();
  *darkDotPercent = job->page.DarkDotPercent();
  return VZP_OK;
}

VzpStatus VzpJobRow(VzpJob *job, uint32_t y, const void *pixels, size_t pixelsSize, uint8_t *planes,
                    size_t planeStride, size_t planesSize) {
  if (job == nullptr) return VZP_NULL_ARGUMENT;
  job->message[0] = '\0';
  VzpStatus status;
  if (!Usable(job, &status)) return status;
  if (pixels == nullptr) return JobFail(job, VZP_NULL_ARGUMENT, "row %u: pixels is null", y);
  if (planes == nullptr) return JobFail(job, VZP_NULL_ARGUMENT, "row %u: planes is null", y);
  const uint32_t height = job->settings.height;
  if (y >= height) {
    return JobFail(job, VZP_PAST_PAGE, "row %u is past the page's last row %u", y, height - 1);
  }
  if (y != job->page.NextRow()) {
    // NextRow equals the height once the page is complete. On a finished page of 10 rows, sending
    // row 9 again passes the test above but is reported as past the page, not as out of order.
    if (job->page.NextRow() == height) {
      return JobFail(job, VZP_PAST_PAGE, "row %u after the page's last row %u", y, height - 1);
    }
    return JobFail(job, VZP_ROW_OUT_OF_ORDER, "row %u out of order: the next row is %u", y,
                   job->page.NextRow());
  }
  const size_t need = job->settings.width * vzt::PixelBytes(FormatOf(job->settings.pixelFormat));
  if (pixelsSize < need) {
    return JobFail(job, VZP_SHORT_BUFFER, "row %u: %zu bytes of pixels, the row needs %zu", y,
                   pixelsSize, need);
  }
  // With a smaller stride, the planes' rows would overwrite each other. A larger one is welcome
  // and leaves gaps, so rows can go straight into a bigger planar buffer.
  if (planeStride < job->page.PlaneRowBytes()) {
    return JobFail(job, VZP_SHORT_BUFFER, "planeStride %zu is below a plane's row of %zu bytes",
                   planeStride, job->page.PlaneRowBytes());
  }
  size_t needPlanes = 0;
  // One stride fewer than there are planes, plus a bare row: the last plane needs no padding
  // behind it.
  if (!SpanBytes(job->page.Planes() - 1, planeStride, job->page.PlaneRowBytes(), &needPlanes)) {
    return JobFail(job, VZP_SHORT_BUFFER,
                   "row %u: planeStride %zu puts %d planes beyond any buffer's size", y,
                   planeStride, job->page.Planes());
  }
  if (planesSize < needPlanes) {
    return JobFail(job, VZP_SHORT_BUFFER, "row %u: %zu bytes for the planes, %d planes need %zu", y,
                   planesSize, job->page.Planes(), needPlanes);
  }
  // The row counter moves only from here on, so after a refusal above the caller can send the same
  // row again.
  return RunRow(job, static_cast<const uint8_t *>(pixels), planes, planeStride);
}

VzpStatus VzpJobImage(VzpJob *job, const void *pixels, size_t rowStride, size_t pixelsSize,
                      uint8_t *planes, size_t planesSize) {
  if (job == nullptr) return VZP_NULL_ARGUMENT;
  job->message[0] = '\0';
  VzpStatus status;
  if (!Usable(job, &status)) return status;
  if (pixels == nullptr) return JobFail(job, VZP_NULL_ARGUMENT, "pixels is null");
  if (planes == nullptr) return JobFail(job, VZP_NULL_ARGUMENT, "planes is null");
  // Rows already halftoned singly cannot be mixed with a whole image, whose loop starts at row 0.
  if (job->page.NextRow() != 0) {
    return JobFail(job, VZP_ROW_OUT_OF_ORDER,
                   "the whole image goes to a fresh job; this one is at row %u",
                   job->page.NextRow());
  }
  // Widened to size_t before the products below, which could exceed 32 bits on a large page.
  const size_t width = job->settings.width, height = job->settings.height;
  const size_t rowBytes = width * vzt::PixelBytes(FormatOf(job->settings.pixelFormat));
  if (rowStride < rowBytes) {
    return JobFail(job, VZP_SHORT_BUFFER, "rowStride %zu is below a row's %zu bytes of pixels",
                   rowStride, rowBytes);
  }
  // Checked sums: a large stride must not wrap them.
  size_t needPixels = 0;
  if (!SpanBytes(height - 1, rowStride, rowBytes, &needPixels)) {
    return JobFail(job, VZP_SHORT_BUFFER, "rowStride %zu puts %zu rows beyond any buffer's size",
                   rowStride, height);
  }
  if (pixelsSize < needPixels) {
    return JobFail(job, VZP_SHORT_BUFFER, "%zu bytes of pixels, %zu rows need %zu", pixelsSize,
                   height, needPixels);
  }
  // The planes lie one after another without gaps. With 4 planes of 10 rows at 90 bytes,
  // planeBytes is 900 and the buffer needs 3600.
  size_t planeBytes = 0, needPlanes = 0;
  if (!SpanBytes(height, job->page.PlaneRowBytes(), 0, &planeBytes) ||
      !SpanBytes(job->page.Planes(), planeBytes, 0, &needPlanes)) {
    return JobFail(job, VZP_SHORT_BUFFER, "%d planes of %zu rows are beyond any buffer's size",
                   job->page.Planes(), height);
  }
  if (planesSize < needPlanes) {
    return JobFail(job, VZP_SHORT_BUFFER,
                   "%zu bytes for the planes, %d planes of %zu rows need %zu", planesSize,
                   job->page.Planes(), height, needPlanes);
  }
  const uint8_t *in = static_cast<const uint8_t *>(pixels);
  for (size_t y = 0; y < height; ++y) {
    // The pointer is row y of the first plane, and a stride of a whole plane leads to the same row
    // in the next. With rows of 90 bytes and planes of 900, row 2 goes to offset 180, then to 1080
    // in the second plane.
    status = RunRow(job, in + y * rowStride, planes + y * job->page.PlaneRowBytes(), planeBytes);
    // Rows finished before the failure stay in the caller's buffer, but the job has ended and the
    // image must be started again on a new one.
    if (status != VZP_OK) return status;
  }
  return VZP_OK;
}

}  // extern "C"
