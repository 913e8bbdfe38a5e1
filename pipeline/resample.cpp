#include "pipeline/resample.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "pipeline/named_values.h"

namespace vzt {
namespace {

struct FilterRule {
  const char *name;
  ResampleFilter value;
  double support;  // radius in source pixels at scale 1
};
constexpr FilterRule kFilters[] = {{"nearest", ResampleFilter::kNearest, 0.5},
                                   {"box", ResampleFilter::kBox, 0.5},
                                   {"linear", ResampleFilter::kLinear, 1.0},
                                   {"mitchell", ResampleFilter::kMitchell, 2.0},
                                   {"lanczos3", ResampleFilter::kLanczos3, 3.0}};

const FilterRule &RuleOf(ResampleFilter filter) {
  for (const FilterRule &rule : kFilters) {
    if (rule.value == filter) return rule;
  }
  return kFilters[0];
}

// The filter's weight at distance x (in filter units).
double Weight(ResampleFilter filter, double x) {
  x = std::abs(x);
  switch (filter) {
    case ResampleFilter::kNearest:
    case ResampleFilter::kBox: return x < 0.5 ? 1.0 : (x == 0.5 ? 0.5 : 0.0);
    case ResampleFilter::kLinear: return x < 1 ? 1 - x : 0;
    case ResampleFilter::kMitchell: {
      // Mitchell and Netravali's cubic with B = C = 1/3.
      constexpr double b = 1.0 / 3, c = 1.0 / 3;
      if (x < 1) {
        return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) /
               6;
      }
      if (x < 2) {
        return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x +
                (8 * b + 24 * c)) /
               6;
      }
      return 0;
    }
    case ResampleFilter::kLanczos3: {
      if (x == 0) return 1;
      if (x >= 3) return 0;
      const double px = M_PI * x;
      return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
    }
  }
  return 0;
}

// For each output coordinate, the source indices and normalised weights
// that make it. Positions map pixel centres: output o covers source
// (o + 0.5) * scale - 0.5; edges repeat the outermost pixel.
struct Taps {
  std::vector<uint32_t> first;   // per output: first source index
  std::vector<uint32_t> count;   // per output: number of taps
  std::vector<uint32_t> offset;  // per output: where its weights start
  std::vector<float> weight;
  uint32_t most = 1;  // the largest count
};

Taps MakeTaps(uint32_t from, uint32_t to, ResampleFilter filter) {
  Taps taps;
  taps.first.resize(to);
  taps.count.resize(to);
  taps.offset.resize(to);
  const double scale = static_cast<double>(from) / to;
  const double widen = std::max(1.0, scale);
  const double support = RuleOf(filter).support * widen;
  std::vector<double> w;
  for (uint32_t o = 0; o < to; ++o) {
    const double centre = (o + 0.5) * scale - 0.5;
    w.clear();
    int64_t first = 0, last = 0;
    if (filter == ResampleFilter::kNearest) {
      first = last =
          std::clamp<int64_t>(static_cast<int64_t>(std::floor(centre + 0.5)), 0, int64_t{from} - 1);
      w.push_back(1);
    } else {
      first = static_cast<int64_t>(std::ceil(centre - support));
      last = static_cast<int64_t>(std::floor(centre + support));
      for (int64_t s = first; s <= last; ++s) w.push_back(Weight(filter, (s - centre) / widen));
      // Taps outside the picture fold onto its edge pixels.
      while (first < 0 && last > first) {
        w[1] += w[0];
        w.erase(w.begin());
        ++first;
      }
      while (last >= int64_t{from} && last > first) {
        w[w.size() - 2] += w.back();
        w.pop_back();
        --last;
      }
      first = std::clamp<int64_t>(first, 0, int64_t{from} - 1);
    }
    double total = 0;
    for (double v : w) total += v;
    if (total == 0) {  // a box tap exactly between pixels
      w.assign(w.size(), 1.0);
      total = static_cast<double>(w.size());
    }
    taps.first[o] = static_cast<uint32_t>(first);
    taps.count[o] = static_cast<uint32_t>(w.size());
    taps.offset[o] = static_cast<uint32_t>(taps.weight.size());
    taps.most = std::max(taps.most, taps.count[o]);
    for (double v : w) taps.weight.push_back(static_cast<float>(v / total));
  }
  return taps;
}

// sRGB's transfer function both ways, from Little CMS's sRGB curve: 8-bit
// values to linear light, and linear light in steps of 1/65535 back to the
// nearest 8-bit value. Made once.
class LinearLight {
 public:
  static const LinearLight &Get() {
    static const LinearLight tables;
    return tables;
  }
  float Decode(uint8_t v) const { return decode_[v]; }
  uint8_t Encode(float linear) const {
    const float clamped = std::clamp(linear, 0.0f, 1.0f);
    return encode_[static_cast<size_t>(clamped * 65535.0f + 0.5f)];
  }

 private:
  LinearLight() : encode_(65536) {
    // IEC 61966-2-1: Y = ((X + 0.055) / 1.055)^2.4 above 0.04045, X / 12.92 below.
    const double parameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve *curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
    cmsToneCurve *reverse = cmsReverseToneCurve(curve);
    for (int v = 0; v < 256; ++v) decode_[v] = cmsEvalToneCurveFloat(curve, v / 255.0f);
    for (size_t i = 0; i < encode_.size(); ++i) {
      const float encoded = cmsEvalToneCurveFloat(reverse, static_cast<float>(i / 65535.0));
      encode_[i] = static_cast<uint8_t>(std::clamp(std::lround(encoded * 255.0f), 0L, 255L));
    }
    // The 8-bit values come back as themselves.
    for (int v = 0; v < 256; ++v) {
      encode_[static_cast<size_t>(decode_[v] * 65535.0f + 0.5f)] = static_cast<uint8_t>(v);
    }
    cmsFreeToneCurve(reverse);
    cmsFreeToneCurve(curve);
  }
  float decode_[256];
  std::vector<uint8_t> encode_;
};

// RGB pictures are resampled as three channels in linear light; CMYK
// pages as their four ink values.
class ResampledSource : public RowMaker {
 public:
  ResampledSource(std::unique_ptr<ImageSource> source, uint32_t w, uint32_t h,
                  ResampleFilter filter)
      : source_(std::move(source)), channels_(source_->cmyk ? 4 : 3), light_(LinearLight::Get()) {
    width = w;
    height = h;
    name = source_->name;
    cmyk = source_->cmyk;
    iccProfile = source_->iccProfile;
    resolutionX = source_->resolutionX;
    resolutionY = source_->resolutionY;
    columns_ = MakeTaps(source_->width, w, filter);
    rows_ = MakeTaps(source_->height, h, filter);
    input_.resize(static_cast<size_t>(source_->width) * channels_);
    const size_t rowSamples = static_cast<size_t>(w) * channels_;
    window_.assign(rows_.most, std::vector<float>(rowSamples));
    linear_.resize(static_cast<size_t>(source_->width) * channels_);
    output_.resize(rowSamples);
  }

 private:
  // Source row `index` resampled across, in the ring slot it maps to.
  std::vector<float> &Slot(uint32_t index) { return window_[index % window_.size()]; }

  bool ReadSourceRow() {
    bool ok = cmyk ? source_->ReadRowXrgb(input_.data()) : source_->ReadRow(input_.data());
    if (!ok) {
      error = source_->error;
      return false;
    }
    for (size_t i = 0; i < input_.size(); ++i) {
      linear_[i] = cmyk ? input_[i] / 255.0f : light_.Decode(input_[i]);
    }
    std::vector<float> &across = Slot(read_);
    for (uint32_t x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const float *w = &columns_.weight[columns_.offset[x]];
      const float *p = &linear_[static_cast<size_t>(columns_.first[x]) * channels_];
      for (uint32_t t = 0; t < columns_.count[x]; ++t, p += channels_) {
        for (int c = 0; c < channels_; ++c) acc[c] += p[c] * w[t];
      }
      for (int c = 0; c < channels_; ++c) across[static_cast<size_t>(x) * channels_ + c] = acc[c];
    }
    ++read_;
    return true;
  }
  // The next output row, channels_ bytes a pixel.
  bool MakeRow(uint8_t *out) override {
    const uint32_t first = rows_.first[row_], count = rows_.count[row_];
    // Source rows no output needs any more are read past.
    while (read_ < first + count) {
      if (!ReadSourceRow()) return false;
    }
    const float *w = &rows_.weight[rows_.offset[row_]];
    const size_t rowSamples = output_.size();
    std::fill(output_.begin(), output_.end(), 0.0f);
    for (uint32_t t = 0; t < count; ++t) {
      const std::vector<float> &across = Slot(first + t);
      for (size_t i = 0; i < rowSamples; ++i) output_[i] += across[i] * w[t];
    }
    for (size_t i = 0; i < rowSamples; ++i) {
      out[i] = cmyk ? static_cast<uint8_t>(std::clamp(std::lround(output_[i] * 255.0f), 0L, 255L))
                    : light_.Encode(output_[i]);
    }
    ++row_;
    return true;
  }

  std::unique_ptr<ImageSource> source_;
  const int channels_;
  const LinearLight &light_;
  Taps columns_, rows_;
  std::vector<uint8_t> input_;
  std::vector<float> linear_;
  // The last source rows read, resampled across: a ring as deep as the
  // most taps an output row takes.
  std::vector<std::vector<float>> window_;
  std::vector<float> output_;
  uint32_t read_ = 0;
  uint32_t row_ = 0;
};

}  // namespace

const ResampleFilter *ResampleFilterNamed(const std::string &name) {
  return ValueNamed(kFilters, name);
}

std::string ResampleFilterList() {
  return NamesInWords(kFilters);
}

std::unique_ptr<ImageSource> ResampleImage(std::unique_ptr<ImageSource> source, uint32_t width,
                                           uint32_t height, ResampleFilter filter) {
  if (source->width == width && source->height == height) return source;
  return std::make_unique<ResampledSource>(std::move(source), width, height, filter);
}

}  // namespace vzt
