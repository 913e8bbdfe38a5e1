// Netpbm input: PBM, PGM, PPM in their plain (P1..P3) and raw (P4..P6)
// forms, and PAM (P7) with grey, RGB, either with alpha, or CMYK ink values.
#include <cstring>
#include <vector>

#include "pipeline/image_formats.h"

namespace vzt {
namespace {

// The samples of one pixel as the reader hands them on.
enum class Tuple { kGrey, kGreyAlpha, kRgb, kRgbAlpha, kCmyk };

int Channels(Tuple tuple) {
  switch (tuple) {
    case Tuple::kGrey: return 1;
    case Tuple::kGreyAlpha: return 2;
    case Tuple::kRgb: return 3;
    case Tuple::kRgbAlpha: return 4;
    case Tuple::kCmyk: return 4;
  }
  return 1;
}

uint8_t OverWhite(uint8_t value, uint8_t alpha) {
  return static_cast<uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

class PnmSource : public ImageSource {
 public:
  bool Open(std::unique_ptr<InputStream> input, const ImageLimits &limits) {
    input_ = std::move(input);
    name = input_->Name();
    limits_ = limits;
    // Seekable, so that the images after the first are found before the
    // first is read (a pipe is copied to a temporary file for that).
    file_ = input_->Seekable(&error);
    if (file_ == nullptr) return false;
    if (!StartImage()) return false;
    severalImages_ = moreFollow_;
    return true;
  }
  // Netpbm's multi-image form: images one after the other, such as the
  // planes the tool writes to standard output.
  bool MultiPage() const override { return severalImages_; }
  bool MorePagesFollow() const override { return moreFollow_; }
  bool NextPage() override {
    // The rows the page's reader left are passed over.
    if (kind_ >= 4 && row_ < height) {
      fseeko(file_, static_cast<off_t>(raw_.size()) * (height - row_), SEEK_CUR);
      row_ = height;
    }
    while (row_ < height) {
      if (!ReadSamples()) return false;
    }
    error.clear();
    if (!AtAnotherImage()) return false;
    ++page_;
    return StartImage();
  }
  bool ReadRow(uint8_t *rgb) override {
    if (cmyk) {
      error = name + ": CMYK ink values cannot be read as RGB";
      return false;
    }
    if (!ReadSamples()) return false;
    const uint8_t *s = samples_.data();
    for (uint32_t x = 0; x < width; ++x, rgb += 3) {
      switch (tuple_) {
        case Tuple::kGrey: rgb[0] = rgb[1] = rgb[2] = s[x]; break;
        case Tuple::kGreyAlpha: rgb[0] = rgb[1] = rgb[2] = OverWhite(s[2 * x], s[2 * x + 1]); break;
        case Tuple::kRgb: std::memcpy(rgb, s + 3 * x, 3); break;
        case Tuple::kRgbAlpha:
          for (int c = 0; c < 3; ++c) rgb[c] = OverWhite(s[4 * x + c], s[4 * x + 3]);
          break;
        case Tuple::kCmyk: break;
      }
    }
    return true;
  }
  bool ReadRowXrgb(uint8_t *xrgb) override {
    if (!cmyk) return ImageSource::ReadRowXrgb(xrgb);
    if (!ReadSamples()) return false;
    std::memcpy(xrgb, samples_.data(), samples_.size());
    return true;
  }

 private:
  std::string PageName() const {
    return page_ == 1 ? name : name + " page " + std::to_string(page_);
  }
  // Reads the header of the image that starts here and gets ready for its
  // rows.
  bool StartImage() {
    const std::string label = PageName();
    int magic0 = std::fgetc(file_), magic1 = std::fgetc(file_);
    if (magic0 != 'P' || magic1 < '1' || magic1 > '7') {
      error = label + ": not a PNM file";
      return false;
    }
    kind_ = magic1 - '0';
    long w = 0, h = 0, maxval = 1;
    if (kind_ == 7) {
      if (!ReadPamHeader(label, &w, &h, &maxval)) return false;
    } else {
      if (!ReadNumber(&w) || !ReadNumber(&h) ||
          (kind_ != 1 && kind_ != 4 && !ReadNumber(&maxval))) {
        error = label + ": damaged PNM header";
        return false;
      }
      tuple_ = (kind_ == 3 || kind_ == 6) ? Tuple::kRgb : Tuple::kGrey;
    }
    // ReadNumber took the single white space that ends the header.
    error = CheckImageSize(label, w, h, limits_);
    if (!error.empty()) return false;
    if (maxval < 1 || maxval > 65535) {
      error = label + ": maximum value " + std::to_string(maxval) + " is outside 1..65535";
      return false;
    }
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    maxval_ = static_cast<uint32_t>(maxval);
    channels_ = Channels(tuple_);
    cmyk = tuple_ == Tuple::kCmyk;
    row_ = 0;
    size_t sampleBytes = maxval_ > 255 ? 2 : 1;
    raw_.resize(kind_ == 4 ? (width + 7) / 8 : width * channels_ * sampleBytes);
    samples_.resize(static_cast<size_t>(width) * channels_);
    moreFollow_ = AnotherImageFollows();
    return true;
  }
  // True when another image's header follows this image's samples (after
  // white space); the reading position is left where it was. A damaged
  // image is taken as the last.
  bool AnotherImageFollows() {
    const off_t start = ftello(file_);
    bool another = false;
    if (kind_ >= 4) {
      another = fseeko(file_, static_cast<off_t>(raw_.size() * height), SEEK_CUR) == 0 &&
                AtAnotherImage();
    } else {
      uint32_t y = 0;
      while (y < height && ReadAsciiRow()) ++y;
      another = y == height && AtAnotherImage();
    }
    const std::string kept = error;
    fseeko(file_, start, SEEK_SET);
    error = kept;
    return another;
  }
  // Skips white space; true when a PNM magic number comes next, which is
  // left to be read.
  bool AtAnotherImage() {
    int c = std::fgetc(file_);
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = std::fgetc(file_);
    if (c != 'P') return false;
    const int digit = std::fgetc(file_);
    fseeko(file_, -(digit == EOF ? 1 : 2), SEEK_CUR);
    return digit >= '1' && digit <= '7';
  }
  // Skips white space and '#' comments, then reads a decimal number.
  bool ReadNumber(long *value) {
    int c = std::fgetc(file_);
    for (;;) {
      while (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = std::fgetc(file_);
      if (c != '#') break;
      while (c != EOF && c != '\n') c = std::fgetc(file_);
    }
    if (c < '0' || c > '9') return false;
    long v = 0;
    while (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
      if (v > 1000000000) return false;
      c = std::fgetc(file_);
    }
    *value = v;
    return true;
  }
  // One header line of a PAM: "NAME value", blank, or a comment; false at
  // the end of the file or on a line too long to be a header.
  bool ReadLine(std::string *line) {
    line->clear();
    for (int c; (c = std::fgetc(file_)) != '\n';) {
      if (c == EOF || line->size() > 256) return false;
      line->push_back(static_cast<char>(c));
    }
    return true;
  }
  bool ReadPamHeader(const std::string &label, long *w, long *h, long *maxval) {
    long depth = 0;
    std::string tupleType, line;
    bool ended = false;
    *w = *h = *maxval = 0;
    while (!ended && ReadLine(&line)) {
      size_t start = line.find_first_not_of(" \t\r");
      if (start == std::string::npos || line[start] == '#') continue;
      size_t end = line.find_first_of(" \t\r", start);
      std::string key = line.substr(start, end - start);
      std::string value;
      if (end != std::string::npos) {
        size_t from = line.find_first_not_of(" \t\r", end);
        size_t to = line.find_last_not_of(" \t\r");
        if (from != std::string::npos) value = line.substr(from, to + 1 - from);
      }
      long *number = key == "WIDTH"    ? w
                     : key == "HEIGHT" ? h
                     : key == "DEPTH"  ? &depth
                     : key == "MAXVAL" ? maxval
                                       : nullptr;
      if (number != nullptr) {
        char *stop = nullptr;
        *number = std::strtol(value.c_str(), &stop, 10);
        if (value.empty() || *stop != '\0' || *number < 0 || *number > 1000000000) {
          error = label + ": damaged PAM header (" + key + " '" + value + "')";
          return false;
        }
      } else if (key == "TUPLTYPE") {
        tupleType = tupleType.empty() ? value : tupleType + " " + value;
      } else if (key == "ENDHDR") {
        ended = true;
      } else {
        error = label + ": damaged PAM header (unknown line '" + key + "')";
        return false;
      }
    }
    if (!ended) {
      error = label + ": damaged PAM header (no ENDHDR)";
      return false;
    }
    struct Known {
      const char *type;
      long depth;
      Tuple tuple;
    };
    static const Known kKnown[] = {{"BLACKANDWHITE", 1, Tuple::kGrey},
                                   {"GRAYSCALE", 1, Tuple::kGrey},
                                   {"BLACKANDWHITE_ALPHA", 2, Tuple::kGreyAlpha},
                                   {"GRAYSCALE_ALPHA", 2, Tuple::kGreyAlpha},
                                   {"RGB", 3, Tuple::kRgb},
                                   {"RGB_ALPHA", 4, Tuple::kRgbAlpha},
                                   {"CMYK", 4, Tuple::kCmyk},
                                   // Without a type, the depth tells.
                                   {"", 1, Tuple::kGrey},
                                   {"", 2, Tuple::kGreyAlpha},
                                   {"", 3, Tuple::kRgb},
                                   {"", 4, Tuple::kRgbAlpha}};
    for (const Known &known : kKnown) {
      if (tupleType == known.type && depth == known.depth) {
        tuple_ = known.tuple;
        return true;
      }
    }
    error = label + ": PAM of type '" + tupleType + "' with depth " + std::to_string(depth) +
            " is not grey, RGB (either with alpha) or CMYK";
    return false;
  }
  // The next row's samples, scaled to 8 bits, into samples_.
  bool ReadSamples() {
    if (row_ >= height) {
      error = PageName() + ": read past the last row";
      return false;
    }
    bool ok = kind_ <= 3 ? ReadAsciiRow() : ReadBinaryRow();
    if (!ok) {
      error = PageName() + ": truncated or damaged at row " + std::to_string(row_);
      return false;
    }
    ++row_;
    return true;
  }
  bool ReadAsciiRow() {
    for (size_t i = 0; i < samples_.size(); ++i) {
      if (kind_ == 1) {
        int ch = std::fgetc(file_);
        while (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') ch = std::fgetc(file_);
        if (ch != '0' && ch != '1') return false;
        samples_[i] = ch == '1' ? 0 : 255;
        continue;
      }
      long v = 0;
      if (!ReadNumber(&v)) return false;
      samples_[i] = ScaleSample(static_cast<uint32_t>(std::min(v, 65535L)), maxval_);
    }
    return true;
  }
  bool ReadBinaryRow() {
    if (std::fread(raw_.data(), 1, raw_.size(), file_) != raw_.size()) return false;
    if (kind_ == 4) {
      for (uint32_t x = 0; x < width; ++x) {
        samples_[x] = (raw_[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
      }
      return true;
    }
    const bool wide = maxval_ > 255;
    for (size_t i = 0; i < samples_.size(); ++i) {
      uint32_t v = wide ? (raw_[2 * i] << 8 | raw_[2 * i + 1]) : raw_[i];
      samples_[i] = maxval_ == 255 ? static_cast<uint8_t>(v) : ScaleSample(v, maxval_);
    }
    return true;
  }

  std::unique_ptr<InputStream> input_;
  FILE *file_ = nullptr;
  ImageLimits limits_;
  bool severalImages_ = false;  // the first image has others after it
  bool moreFollow_ = false;     // this one has
  int page_ = 1;
  int kind_ = 0;
  Tuple tuple_ = Tuple::kGrey;
  int channels_ = 1;
  uint32_t maxval_ = 255;
  uint32_t row_ = 0;
  std::vector<uint8_t> raw_;
  std::vector<uint8_t> samples_;
};

}  // namespace

std::unique_ptr<ImageSource> OpenPnm(std::unique_ptr<InputStream> input, const ImageLimits &limits,
                                     std::string *error) {
  auto source = std::make_unique<PnmSource>();
  if (!source->Open(std::move(input), limits)) {
    *error = source->error;
    return nullptr;
  }
  return source;
}

}  // namespace vzt
