/* virudozi: colour matching and halftoning for ink-jet printers.
 *
 * Three services, each a family of entry points with one life cycle: create a
 * context from the job's settings, hand it the resources it names one after
 * the other (each call answers the identifier of the next one in *nextId, -1
 * when nothing more is needed), use it, delete it.
 *
 *   Cm...        colour look-up table selection, preparation and translation
 *   Halftone...  RGB or ink rows to one, four or six dot bit-planes
 *   Preview...   the job's colour adjustments applied to RGB rows
 *
 * Every entry point but CmGetLutThk returns a result code (VZ_OK or one of
 * the codes below). Nothing is thrown, logged or shown. Usable from C and C++.
 */
#ifndef VIRUDOZI_VIRUDOZI_H
#define VIRUDOZI_VIRUDOZI_H

#include <stddef.h>
#include <stdint.h>

#if defined(VIRUDOZI_BUILDING)
#define VZ_API __attribute__((visibility("default")))
#else
#define VZ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define VIRUDOZI_VERSION_STRING "0.1.0"

/* Result codes. */
enum {
  VZ_OK = 0,
  VZ_ALLOC_FAILED = 257,     /* allocating a memory block failed */
  VZ_LOCK_FAILED = 258,      /* locking a memory block failed; no preview context */
  VZ_UNLOCK_FAILED = 259,    /* unlocking a memory block failed */
  VZ_RELEASE_FAILED = 260,   /* releasing a memory block failed */
  VZ_BAD_SETTINGS = 513,     /* a settings value is out of range or settings do not fit together */
  VZ_BAD_SECOND_INPUT = 514, /* a second input is missing or out of range */
  VZ_UNSUPPORTED_ARGUMENT = 515, /* an argument of an unsupported kind */
  VZ_RUN_PAST_ROW = 518,         /* start plus count exceeds the context's row width */
  VZ_FLAG_NOT_ALLOWED = 522,     /* flag is non-zero but the context does not allow it */
  VZ_EXTRA_NOT_ALLOWED = 523,    /* extra is given to a kernel that takes none */
  VZ_NOTHING_TO_SELECT = 768     /* no matching row, no further resource, or an unusable value */
};

/* A short English text for a result code. */
static inline const char *VzResultText(int32_t code) {
  switch (code) {
    case VZ_OK: return "success";
    case VZ_ALLOC_FAILED: return "allocating a memory block failed";
    case VZ_LOCK_FAILED: return "locking a memory block failed (or no context)";
    case VZ_UNLOCK_FAILED: return "unlocking a memory block failed";
    case VZ_RELEASE_FAILED: return "releasing a memory block failed";
    case VZ_BAD_SETTINGS:
      return "a settings value is out of range or the settings do not fit together";
    case VZ_BAD_SECOND_INPUT: return "a second input is missing, malformed or out of range";
    case VZ_UNSUPPORTED_ARGUMENT: return "an argument of an unsupported kind";
    case VZ_RUN_PAST_ROW: return "start plus count exceeds the row width";
    case VZ_FLAG_NOT_ALLOWED: return "flag is set but the context does not allow it";
    case VZ_EXTRA_NOT_ALLOWED: return "extra is given to a kernel that takes none";
    case VZ_NOTHING_TO_SELECT: return "nothing to select, or a resource value that cannot be used";
    default: return "unknown result code";
  }
}

/* Opaque handle of a memory block; null means "no block". */
typedef struct VzMemBlockRecord *MemBlock;

/* The job's settings, read by CmNewThk and PreviewNewThk. */
typedef struct JobSettings {
  int32_t adjustMode;   /* 0: the six adjustments apply */
  int32_t brightness;   /* -50..50 */
  int32_t contrast;     /* -50..50 */
  int32_t saturation;   /* -50..50 */
  int32_t redOffset;    /* -50..50 */
  int32_t greenOffset;  /* -50..50 */
  int32_t blueOffset;   /* -50..50 */
  int32_t rowKey;       /* matched against the mode table's eighth column */
  int32_t list2Index;   /* index into the mode table's second name list */
  int32_t modeOverride; /* 1 and 4 override the selection mode; 0 enables ink corrections */
  int32_t colorMode;    /* selection mode; 2 enables ink corrections */
  int32_t greyCode;     /* 50 selects the plain grey treatment of the table */
  void *extraPointers[3];
} JobSettings;

/* The halftone settings, read by CmNewThk and HalftoneNewThk. */
typedef struct HalftoneSettings {
  int32_t method; /* 0 fixed threshold, 1 error diffusion, 2, 3 threshold matrix */
  int32_t methodVariant;
  int32_t inputFormat; /* 0 monochrome, 4 ink values, otherwise RGB */
  int32_t colorType;   /* 0 monochrome, 3 six inks, otherwise four inks */
  int32_t resolution1;
  int32_t resolution2;
  int32_t subMode;
  int32_t columnMode; /* 0, 1 or -1 */
  int32_t reserved;
  uint32_t rowWidth; /* output columns in a full row */
  void *auxPointer;
} HalftoneSettings;

typedef struct PreviewOptions {
  int32_t sharpness; /* 0 off, 1..3 the sharpening filter */
  void *extraPointer;
} PreviewOptions;

/* The colour look-up table record. CmGetLutThk hands it out; HalftoneNewThk
 * takes it. Node (i, j, k) holds nodeSize ink values at byte
 * ((i * gridCount2 + j) * gridCount3 + k) * nodeSize. */
typedef struct ColorLut {
  int32_t tableKind; /* 0: 255 is no ink; 1, 3: 0 is no ink */
  int32_t nodeSize;  /* ink values per node */
  int32_t greyComposite;
  int32_t lightDotPercent;
  int32_t darkDotPercent;
  int32_t gridCount1;
  int32_t gridCount2;
  int32_t gridCount3;
  uint8_t gridPoints1[32];
  uint8_t gridPoints2[32];
  uint8_t gridPoints3[32];
  uint8_t greyRamp[256];
  uint8_t *table;
  MemBlock tableBlock;
  int32_t lutId;
  int32_t halftoneId;
  MemBlock selfBlock;
} ColorLut;

typedef struct CmContext CmContext;
typedef struct HalftoneContext HalftoneContext;
typedef struct PreviewContext PreviewContext;

/* Colour matching. CmNewThk refuses adjustments outside -50..50 (513) when
 * adjustMode is 0. CmSetResourceThk refuses a null mode table (514) and may
 * then, like after 257 / 258, be called with the mode table again; on the
 * look-up table it answers 257 / 258 also when preparing the table for the
 * job ran out of memory: the context then translates with the table as read.
 * CmTranslateColorsThk refuses null rows when count is positive (514). */
VZ_API int32_t CmNewThk(const JobSettings *job, void *jobPointer1, void *jobPointer2,
                        void *jobPointer3, const HalftoneSettings *settings, void *auxPointer,
                        void *reserved, int16_t *nextId, CmContext **context);
VZ_API int32_t CmSetResourceThk(CmContext *context, const void *data, int16_t *nextId);
VZ_API int32_t CmTranslateColorsThk(CmContext *context, int16_t count, const uint8_t *in,
                                    uint8_t *out, int32_t spareValue, void *sparePointer);
VZ_API ColorLut *CmGetLutThk(CmContext *context);
VZ_API int32_t CmDeleteThk(CmContext *context);

/* Halftoning. HalftoneNewThk copies the look-up table's nodes, so the
 * colour-matching context may read another table or be deleted right after;
 * a colour table that has no room for every node inside its block is
 * refused (514). HalftoneThk refuses null rows (514): `in` or `out` when
 * count is not 0, `out` when bitOffset is not 0. */
VZ_API int32_t HalftoneNewThk(const HalftoneSettings *settings, void *auxPointer, ColorLut *lut,
                              void *reserved, int16_t *nextId, HalftoneContext **context);
VZ_API int32_t HalftoneSetResourceThk(HalftoneContext *context, const void *data, int16_t *nextId);
VZ_API int32_t HalftoneThk(HalftoneContext *context, const uint8_t *in, uint8_t *out,
                           int32_t planeStride, int16_t bitOffset, uint16_t count, uint16_t start,
                           uint16_t spare, uint16_t row, int16_t flag, void *extra);
VZ_API int32_t HalftoneDeleteThk(HalftoneContext *context);

/* Preview. */
VZ_API int32_t PreviewNewThk(const JobSettings *job, void *jobPointer1, void *jobPointer2,
                             void *jobPointer3, const PreviewOptions *options, void *optionsPointer,
                             int16_t pixelLayout, PreviewContext **context);
VZ_API int32_t PreviewTranslateColorsThk(PreviewContext *context, uint16_t count, const uint8_t *in,
                                         uint8_t *out, int32_t spareValue, void *sparePointer);
VZ_API int32_t PreviewDeleteThk(PreviewContext *context);

/* Sized forms of the set-resource calls: the same results, and resources
 * that do not fit in `size` bytes are refused (VZ_NOTHING_TO_SELECT) instead
 * of being read past their end. The unsized forms trust the caller. */
VZ_API int32_t CmSetResourceSized(CmContext *context, const void *data, size_t size,
                                  int16_t *nextId);
VZ_API int32_t HalftoneSetResourceSized(HalftoneContext *context, const void *data, size_t size,
                                        int16_t *nextId);

#ifdef __cplusplus
}
#endif

#endif
