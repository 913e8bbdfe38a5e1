/* virudozi page API: whole pages from RGB pixels to packed dot planes.
 *
 * The core library (virudozi.h) works one context and one resource at a time
 * and leaves the resource chain, the settings records and the row calls to
 * its caller. This layer does all of that for a page:
 *
 *   VzpResources  a set of resources: the default set, generated in memory,
 *                 or a folder written by `virudozi resources export` (the
 *                 formats are described in docs/resources.md)
 *   VzpJob        one page: its settings, its contexts, the row it is at
 *
 *   VzpResources *res;  VzpJob *job;  char message[256];
 *   VzpJobSettings s;   VzpJobSettingsInit(&s);
 *   s.inks = VZP_INKS_CMYK;  s.width = w;  s.height = h;
 *   if (VzpResourcesOpenDefault(&res, message, sizeof message) != VZP_OK ||
 *       VzpJobNew(res, &s, &job, message, sizeof message) != VZP_OK) ... message
 *   for (y = 0; y < h; ++y)
 *     if (VzpJobRow(job, y, rgb + y * w * 3, w * 3, planes, stride, size) != VZP_OK)
 *       ... VzpJobMessage(job)
 *   VzpJobDelete(job);  VzpResourcesClose(res);
 *
 * Every function answers a VzpStatus; a failure also leaves a message naming
 * the problem: in the caller's buffer for the functions that create something,
 * in VzpJobMessage() for a job's calls. Jobs are independent: separate jobs
 * may run in separate threads at the same time, also when they share one
 * resource set. A single job must not be used by two threads at once.
 * Plain C; nothing is printed or thrown.
 */
#ifndef VIRUDOZI_PAGE_H
#define VIRUDOZI_PAGE_H

#include <stddef.h>
#include <stdint.h>

#if defined(VIRUDOZI_PAGE_BUILDING)
#define VZP_API __attribute__((visibility("default")))
#else
#define VZP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum VzpStatus {
  VZP_OK = 0,
  VZP_NULL_ARGUMENT = 1,    /* a pointer the call needs is null */
  VZP_SHORT_BUFFER = 2,     /* a buffer is smaller than the call needs */
  VZP_UNKNOWN_ENUM = 3,     /* a value that is none of the named ones */
  VZP_BAD_SETTINGS = 4,     /* a setting out of range, or settings that do not fit together */
  VZP_UNKNOWN_STRUCT = 5,   /* a settings struct whose structSize this library does not know */
  VZP_ROW_OUT_OF_ORDER = 6, /* a row other than the next one */
  VZP_PAST_PAGE = 7,        /* a row after the page's last one */
  VZP_RESOURCE_MISSING = 8, /* a resource the job needs is not in the set (or no folder) */
  VZP_RESOURCE_DAMAGED = 9, /* a resource file that cannot be read or used */
  VZP_OUT_OF_MEMORY = 10,   /* an allocation failed */
  VZP_LIBRARY_FAILED = 11,  /* the core library refused a call; the message has its code */
  VZP_JOB_FAILED = 12       /* an earlier call of this job failed; the job is finished */
} VzpStatus;

/* The inks of a job, and so the number of planes it writes:
 *   VZP_INKS_BLACK  1 plane:  black
 *   VZP_INKS_CMYK   4 planes: cyan, magenta, yellow, black
 *   VZP_INKS_SIX    6 planes: cyan, magenta, yellow, black, light cyan, light magenta */
typedef enum VzpInks { VZP_INKS_BLACK = 1, VZP_INKS_CMYK = 4, VZP_INKS_SIX = 6 } VzpInks;

typedef enum VzpMethod {
  VZP_METHOD_DIFFUSION = 0, /* error diffusion */
  VZP_METHOD_THRESHOLD = 1, /* a fixed threshold */
  VZP_METHOD_MATRIX = 2,    /* the threshold matrix (blue noise) */
  VZP_METHOD_COMBINED = 3   /* matrix and diffusion together; four inks only */
} VzpMethod;

/* Horizontal x vertical dots per inch. */
typedef enum VzpResolution {
  VZP_RESOLUTION_720X720 = 0,
  VZP_RESOLUTION_1440X720 = 1,
  VZP_RESOLUTION_720X1440 = 2,
  /* horizontalDpi x verticalDpi of the settings: equal, or one twice the
   * other (for resource sets with rows for other resolutions) */
  VZP_RESOLUTION_CUSTOM = 3
} VzpResolution;

/* The bytes of one input pixel. */
typedef enum VzpPixelFormat {
  VZP_PIXELS_RGB = 0,  /* 3 bytes: red, green, blue */
  VZP_PIXELS_XRGB = 1, /* 4 bytes: one ignored, then red, green, blue */
  VZP_PIXELS_GREY = 2, /* 1 byte: grey, 255 is white */
  /* 4 bytes: cyan, magenta, yellow and black ink amounts, 0 is no ink; a
   * separated page, halftoned as it is (no colour matching, no adjustments).
   * Four inks with error diffusion only. */
  VZP_PIXELS_CMYK = 3
} VzpPixelFormat;

/* A job's settings. Set structSize to sizeof(VzpJobSettings) (VzpJobSettingsInit
 * does), so that a later version of the library, whose struct may have grown,
 * knows which fields the caller has. The enum fields are int32_t so that the
 * struct's layout does not depend on the compiler's enum size; they take the
 * values of the enums named in their comments. */
typedef struct VzpJobSettings {
  uint32_t structSize;
  int32_t inks;        /* VzpInks */
  int32_t method;      /* VzpMethod */
  int32_t resolution;  /* VzpResolution */
  int32_t pixelFormat; /* VzpPixelFormat of the rows handed in */
  int32_t subMode;     /* 0..32767; 1 selects the second kernels of the 720x1440 jobs */
  /* The colour adjustments, each -50..50, 0 leaves the colours alone. */
  int32_t brightness;
  int32_t contrast;
  int32_t saturation;
  int32_t redOffset;
  int32_t greenOffset;
  int32_t blueOffset;
  int32_t horizontalDpi; /* with VZP_RESOLUTION_CUSTOM only: 1..32767 */
  int32_t verticalDpi;
  uint32_t width;  /* dots per row, 1..65535 */
  uint32_t height; /* rows of the page, at least 1 */
} VzpJobSettings;

typedef struct VzpResources VzpResources;
typedef struct VzpJob VzpJob;

/* Defaults: four inks, diffusion, 720x720 dpi, RGB pixels, no adjustments,
 * width and height 0 (to be set). */
VZP_API void VzpJobSettingsInit(VzpJobSettings *settings);

/* A short English text for a status, e.g. "rows out of order". */
VZP_API const char *VzpStatusText(VzpStatus status);

/* The library's version, e.g. "0.1.0". */
VZP_API const char *VzpVersion(void);

/* Opens the default resource set (generated on first use, then shared by the
 * whole process) or the resource files of `folder`. Each file is checked as
 * it is read: a missing folder, a damaged file or a folder without resource
 * files fails here, with the file named in `message`. `message` may be null;
 * it is always terminated when messageSize > 0. */
VZP_API VzpStatus VzpResourcesOpenDefault(VzpResources **resources, char *message,
                                          size_t messageSize);
VZP_API VzpStatus VzpResourcesOpenFolder(const char *folder, VzpResources **resources,
                                         char *message, size_t messageSize);
/* Writes the set into `folder` (created if missing), with a README.txt. */
VZP_API VzpStatus VzpResourcesExport(const VzpResources *resources, const char *folder,
                                     char *message, size_t messageSize);
/* The kinds of resources, for sets filled from memory. */
typedef enum VzpResourceKind {
  VZP_RESOURCE_MODE_TABLE = 0,
  VZP_RESOURCE_LOOKUP_TABLE = 1,
  VZP_RESOURCE_DIRECTORY = 2,
  VZP_RESOURCE_GRID = 3,
  VZP_RESOURCE_MATRIX = 4
} VzpResourceKind;

/* An empty set, to be filled with VzpResourcesAdd: for resources a driver
 * carries in memory. `origin` names the set in messages (null: "resources
 * in memory"). */
VZP_API VzpStatus VzpResourcesNew(const char *origin, VzpResources **resources, char *message,
                                  size_t messageSize);
/* Adds a copy of `size` bytes as resource `id` (0..32767) of `kind` (a
 * VzpResourceKind), replacing one of that kind and identifier. The bytes are
 * checked when a job asks for them. Jobs already made from the set keep the
 * resources they were made with; no other call may use the set meanwhile. */
VZP_API VzpStatus VzpResourcesAdd(VzpResources *resources, int32_t kind, int32_t id,
                                  const void *bytes, size_t size, char *message,
                                  size_t messageSize);
/* Closing is allowed while jobs made from the set still run: they keep what
 * they use. Null is a no-op. */
VZP_API void VzpResourcesClose(VzpResources *resources);

/* Starts a page: creates the colour-matching and halftoning contexts and
 * hands them the resources they ask for. On failure *job is null and
 * `message` says why. */
VZP_API VzpStatus VzpJobNew(const VzpResources *resources, const VzpJobSettings *settings,
                            VzpJob **job, char *message, size_t messageSize);
/* Null is a no-op. */
VZP_API void VzpJobDelete(VzpJob *job);

/* The message of the job's last failure; "" when none. Valid until the next
 * call with this job. */
VZP_API const char *VzpJobMessage(const VzpJob *job);

/* Planes of a job (1, 4 or 6) and bytes of one plane's row, (width + 7) / 8. */
VZP_API int VzpJobPlanes(const VzpJob *job);
VZP_API size_t VzpJobPlaneRowBytes(const VzpJob *job);
/* The name of plane `plane`, e.g. "light-cyan"; null when out of range. */
VZP_API const char *VzpJobPlaneName(const VzpJob *job, int plane);
/* The next row the job takes (0 at the start, the height at the end). */
VZP_API uint32_t VzpJobNextRow(const VzpJob *job);
/* The dot sizes the job's look-up table states (its header's light and dark
 * dot percent, docs/resources.md): a dot's size at the lowest and at the
 * highest ink level, in percent of its nominal size. The tool's simulated
 * print of a six-ink job weighs a light-ink dot at darkDotPercent /
 * lightDotPercent of a dark-ink dot. VZP_NULL_ARGUMENT when a pointer is
 * null. */
VZP_API VzpStatus VzpJobDotPercents(const VzpJob *job, int32_t *lightDotPercent,
                                    int32_t *darkDotPercent);

/* Halftones row `y`, which must be the next row (rows come in order, each
 * once). `pixels` holds the row's width pixels in the job's pixel format
 * (pixelsSize at least width times the pixel's bytes). The planes go to
 * `planes`: plane k at planes + k * planeStride, its row of dots packed eight
 * to a byte, the first dot in the most significant bit, 1 where the ink
 * goes, unused low bits of the last byte 0. planeStride is at least
 * VzpJobPlaneRowBytes(); planesSize at least (planes - 1) * planeStride +
 * VzpJobPlaneRowBytes(). A failure of the core library ends the job: later
 * rows answer VZP_JOB_FAILED. Refused arguments leave the job as it was. */
VZP_API VzpStatus VzpJobRow(VzpJob *job, uint32_t y, const void *pixels, size_t pixelsSize,
                            uint8_t *planes, size_t planeStride, size_t planesSize);

/* Halftones the whole page at once from a fresh job (no row handed in yet).
 * Row y of the image starts at pixels + y * rowStride (rowStride at least
 * width times the pixel's bytes; pixelsSize covers the last row). The
 * output is one plane after the other, each `height` rows of
 * VzpJobPlaneRowBytes() bytes: planesSize at least planes * height * that. */
VZP_API VzpStatus VzpJobImage(VzpJob *job, const void *pixels, size_t rowStride, size_t pixelsSize,
                              uint8_t *planes, size_t planesSize);

#ifdef __cplusplus
}
#endif

#endif
