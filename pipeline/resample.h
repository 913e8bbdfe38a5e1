// Resampling a picture as it streams, row by row, with a choice of filter,
// in linear light: 8-bit sRGB rows are taken to linear light, filtered
// there (so that averaging dark and light pixels gives the light they
// reflect together), and taken back to 8-bit sRGB. CMYK pages are
// resampled as their ink amounts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pipeline/image_io.h"

namespace vzt {

enum class ResampleFilter { kNearest, kBox, kLinear, kMitchell, kLanczos3 };

// The filter of a name ("nearest", "box", "linear", "mitchell",
// "lanczos3"); nullptr for another.
const ResampleFilter *ResampleFilterNamed(const std::string &name);
// "nearest, box, linear, mitchell or lanczos3".
std::string ResampleFilterList();

// The filter pages are resampled with unless the user picks one: soft
// enough not to ring at edges, sharp enough for photographs.
constexpr ResampleFilter kDefaultResampleFilter = ResampleFilter::kMitchell;

// `source` resampled to width x height. The filter is widened by the
// reduction when shrinking, so every source pixel counts.
std::unique_ptr<ImageSource> ResampleImage(std::unique_ptr<ImageSource> source, uint32_t width,
                                           uint32_t height,
                                           ResampleFilter filter = kDefaultResampleFilter);

}  // namespace vzt
