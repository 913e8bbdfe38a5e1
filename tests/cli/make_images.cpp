// Writes the test pictures of the end-to-end tests in the formats whose
// readers they check, through the same libraries, from a PAM the test made:
//
//   virudozi_make_images tiff OUT.tif IN.pam... [tiled] [lzw|deflate|jpeg] [miniswhite] [icc=FILE]
//   virudozi_make_images jpeg OUT.jpg IN.pam [progressive] [icc=FILE]
//   virudozi_make_images raster OUT.pwg XDPIxYDPI:IN.pam...
//
// PAM depth 1 is grey (1-bit when MAXVAL is 1), 2 grey and alpha, 3 RGB,
// 4 RGB and alpha, or CMYK when TUPLTYPE says so; MAXVAL 65535 makes
// 16-bit samples. Several PAMs make a TIFF of several pages.
#include <cups/raster.h>
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// After <cstdio>: jpeglib.h uses FILE without declaring it.
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace {

// A picture as read from a PAM, kept in memory whole. Width, height and depth together fix the
// number of samples, and maxval fixes how many bytes each one takes, so these fields must agree
// with bytes before Sample is called; ReadPam checks that.
struct Pam {
  unsigned width = 0, height = 0, depth = 0, maxval = 0;
  std::string type;
  std::vector<uint8_t> bytes;  // as in the file (16-bit: big-endian)
  unsigned SampleBytes() const { return maxval > 255 ? 2 : 1; }
  // Takes the index of a sample, not of a byte or a pixel: sample s of pixel x in row y is (y *
  // width + x) * depth + s. The high byte comes first, so bytes 0x12 0x34 give 0x1234 on a host of
  // either byte order. The index is not checked.
  unsigned Sample(size_t i) const {
    return SampleBytes() == 2 ? bytes[2 * i] << 8 | bytes[2 * i + 1] : bytes[i];
  }
  size_t Samples() const { return static_cast<size_t>(width) * height * depth; }
};

// Ends the whole program with status 1, which is why callers go on without an error path after it.
// Nothing is removed on the way out, so an output file already begun can stay behind unfinished.
[[noreturn]] void Die(const std::string &why) {
  std::fprintf(stderr, "make_images: %s\n", why.c_str());
  std::exit(1);
}

Pam ReadPam(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Die("cannot open " + path);
  std::string line;
  Pam pam;
  std::getline(in, line);
  if (line != "P7") Die(path + ": not a PAM");
  // Header lines may come in any order, and lines with other keys, comments included, are passed
  // over. A key that is missing leaves its field at 0 or empty.
  while (std::getline(in, line) && line != "ENDHDR") {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "WIDTH") words >> pam.width;
    if (key == "HEIGHT") words >> pam.height;
    if (key == "DEPTH") words >> pam.depth;
    if (key == "MAXVAL") words >> pam.maxval;
    if (key == "TUPLTYPE") words >> pam.type;
  }
  // Stream-buffer iterators take the bytes raw from just behind the ENDHDR line; formatted reading
  // would drop samples that look like white space.
  pam.bytes.assign(std::istreambuf_iterator<char>(in), {});
  // The size must match exactly, so surplus bytes or a second picture in the same file are refused
  // as well. A 5 x 3 RGB picture with MAXVAL 65535 has 45 samples and needs 90 bytes.
  if (pam.bytes.size() != pam.Samples() * pam.SampleBytes()) Die(path + ": short raster");
  return pam;
}

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Die("cannot open " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Fills the current directory of an open TIFF with one page. The tags that set the sample layout,
// compression and tiling go in before any pixels, because libtiff sizes its strips and tiles from
// them. The caller ends the directory.
void WriteTiffPage(TIFF *tiff, const std::string &out, const Pam &pam,
                   const std::vector<std::string> &flags) {
  bool tiled = false, minIsWhite = false;
  uint16_t compression = COMPRESSION_NONE;
  // Flags are read in order, so the last compression named wins. Words that match nothing are
  // ignored without a message.
  for (const std::string &flag : flags) {
    if (flag == "tiled") tiled = true;
    if (flag == "miniswhite") minIsWhite = true;
    if (flag == "lzw") compression = COMPRESSION_LZW;
    if (flag == "deflate") compression = COMPRESSION_ADOBE_DEFLATE;
    if (flag == "jpeg") compression = COMPRESSION_JPEG;
    if (flag.rfind("icc=", 0) == 0) {
      std::vector<uint8_t> icc = ReadFile(flag.substr(4));
      // libtiff keeps its own copy of the profile, so the vector may go at the end of this block.
      TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(icc.size()), icc.data());
    }
  }
  const bool cmyk = pam.type == "CMYK";
  // Samples are not rescaled to the chosen depth: MAXVAL 1 gives one bit, anything else up to 255
  // a byte, and larger values two bytes.
  const unsigned bits = pam.maxval == 1 ? 1 : pam.SampleBytes() * 8;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, pam.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, pam.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, pam.depth);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
  // CMYK is tested first because its depth of 4 would otherwise pass for RGB with alpha.
  uint16_t photometric = cmyk             ? PHOTOMETRIC_SEPARATED
                         : pam.depth >= 3 ? PHOTOMETRIC_RGB
                         : minIsWhite     ? PHOTOMETRIC_MINISWHITE
                                          : PHOTOMETRIC_MINISBLACK;
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
  if (!cmyk && (pam.depth == 2 || pam.depth == 4)) {
    uint16_t kind = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
  }
  if (tiled) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
  } else {
    // Strips of a height that does not divide the picture's (JPEG needs 8).
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, compression == COMPRESSION_JPEG ? 8 : 7);
  }
  // A row of the file's samples.
  auto row = [&](unsigned y, std::vector<uint8_t> *out) {
    const size_t count = static_cast<size_t>(pam.width) * pam.depth;
    out->assign(bits == 1 ? (pam.width + 7) / 8 : count * bits / 8, 0);
    for (size_t i = 0; i < count; ++i) {
      unsigned v = pam.Sample(y * count + i);
      // The samples are turned over along with the photometric tag, so the picture looks the same
      // either way: 8-bit white, 255, is stored as 0.
      if (minIsWhite && pam.depth == 1) v = pam.maxval - v;
      if (bits == 1) {
        // The leftmost pixel goes into the highest bit: pixel 10 sets 0x20 in byte 1.
        if (v) (*out)[i / 8] |= 0x80 >> (i % 8);
      } else if (bits == 16) {
        uint16_t wide = static_cast<uint16_t>(v);
        // libtiff takes 16-bit samples in the host's order, whereas the PAM has them big-endian;
        // Sample has already joined the two bytes.
        std::memcpy(out->data() + 2 * i, &wide, 2);
      } else {
        (*out)[i] = static_cast<uint8_t>(v);
      }
    }
  };
  std::vector<uint8_t> line;
  if (!tiled) {
    for (unsigned y = 0; y < pam.height; ++y) {
      row(y, &line);
      if (TIFFWriteScanline(tiff, line.data(), y, 0) < 0) Die("cannot write " + out);
    }
  } else {
    // This comes to 0 for one-bit grey (1 * 1 / 8), so such pages must take the bit-by-bit branch
    // below and never reach the memcpy.
    const size_t pixelBytes = pam.depth * bits / 8;
    std::vector<uint8_t> tile(TIFFTileSize(tiff));
    for (unsigned ty = 0; ty < pam.height; ty += 16) {
      for (unsigned tx = 0; tx < pam.width; tx += 16) {
        // Tiles at the right and bottom edges are written whole but only partly filled. Without
        // clearing, they would carry pixels of the tile before: at width 40 the third tile has 8
        // picture columns and 8 of padding.
        std::fill(tile.begin(), tile.end(), 0);
        for (unsigned y = ty; y < std::min(ty + 16, pam.height); ++y) {
          row(y, &line);
          for (unsigned x = tx; x < std::min(tx + 16, pam.width); ++x) {
            if (bits == 1) {
              // Packed bits: a 16-pixel tile row is two bytes.
              const unsigned column = x - tx;
              // For x = 18 in the tile starting at 16, this tests bit 5 of line[2], and column 2
              // then sets 0x20 in the first byte of the tile row.
              if ((line[x / 8] >> (7 - x % 8)) & 1) {
                tile[(y - ty) * 2 + column / 8] |= static_cast<uint8_t>(0x80 >> (column % 8));
              }
              continue;
            }
            std::memcpy(&tile[((y - ty) * 16 + (x - tx)) * pixelBytes], &line[x * pixelBytes],
                        pixelBytes);
          }
        }
        if (TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0) < 0) Die("cannot write " + out);
      }
    }
  }
}

void WriteTiff(const std::string &out, const std::vector<Pam> &pages,
               const std::vector<std::string> &flags) {
  TIFF *tiff = TIFFOpen(out.c_str(), "w");
  if (tiff == nullptr) Die("cannot create " + out);
  for (size_t i = 0; i < pages.size(); ++i) {
    WriteTiffPage(tiff, out, pages[i], flags);
    // Ends one page and starts the next with fresh tags, which is why WriteTiffPage sets them all
    // again. The last page is left to TIFFClose, so three pages make two calls here.
    if (i + 1 < pages.size() && !TIFFWriteDirectory(tiff)) Die("cannot write " + out);
  }
  TIFFClose(tiff);
}

void WriteJpeg(const std::string &out, const Pam &pam, const std::vector<std::string> &flags) {
  FILE *file = std::fopen(out.c_str(), "wb");
  if (file == nullptr) Die("cannot create " + out);
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The standard handler prints a message and exits on a fatal libjpeg error, so the calls below
  // have no results to check.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  const bool cmyk = pam.type == "CMYK";
  info.image_width = pam.width;
  info.image_height = pam.height;
  info.input_components = pam.depth;
  info.in_color_space = cmyk ? JCS_CMYK : pam.depth == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Needs in_color_space to be set already, and overwrites the compression settings, so every
  // choice of our own has to follow it.
  jpeg_set_defaults(&info);
  // Stored as given (no YCbCr, no subsampling) at quality 100: pictures of
  // flat 8 x 8 blocks come back exactly.
  jpeg_set_colorspace(&info, info.in_color_space);
  for (int c = 0; c < info.num_components; ++c) {
    // Comes after jpeg_set_colorspace, which puts its own sampling factors into the components.
    info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  }
  jpeg_set_quality(&info, 100, TRUE);
  std::vector<uint8_t> icc;
  for (const std::string &flag : flags) {
    // The scan script is built from the component count and the JPEG colour space, so both must be
    // final by now.
    if (flag == "progressive") jpeg_simple_progression(&info);
    if (flag.rfind("icc=", 0) == 0) icc = ReadFile(flag.substr(4));
  }
  jpeg_start_compress(&info, TRUE);
  // The profile goes into marker segments, which libjpeg accepts only between the start of
  // compression and the first scanline.
  if (!icc.empty()) jpeg_write_icc_profile(&info, icc.data(), static_cast<unsigned>(icc.size()));
  std::vector<uint8_t> line(static_cast<size_t>(pam.width) * pam.depth);
  for (unsigned y = 0; y < pam.height; ++y) {
    for (size_t i = 0; i < line.size(); ++i) {
      uint8_t v = static_cast<uint8_t>(pam.Sample(y * line.size() + i));
      line[i] = cmyk ? 255 - v : v;  // Adobe's inverted CMYK, as libjpeg marks it
    }
    JSAMPROW rows[1] = {line.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
}

// Each entry of pages carries its own resolution, as in 300x600:page.pam, so pages of one file may
// differ in size, depth and colour. Entries are parsed and read one at a time, after the output
// has been created.
void WriteRaster(const std::string &out, const std::vector<std::string> &pages) {
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Die("cannot create " + out);
  cups_raster_t *raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
  if (raster == nullptr) Die("cannot start a raster");
  for (const std::string &page : pages) {
    unsigned xdpi = 0, ydpi = 0;
    // The first colon splits the entry, so the file's path may hold further colons.
    size_t colon = page.find(':');
    if (colon == std::string::npos || std::sscanf(page.c_str(), "%ux%u", &xdpi, &ydpi) != 2) {
      Die("page " + page + " is not XDPIxYDPI:FILE.pam");
    }
    Pam pam = ReadPam(page.substr(colon + 1));
    const bool cmyk = pam.type == "CMYK";
    const unsigned bits = pam.maxval == 1 ? 1 : pam.SampleBytes() * 8;
    cups_page_header2_t h{};
    h.HWResolution[0] = xdpi;
    h.HWResolution[1] = ydpi;
    h.cupsWidth = pam.width;
    h.cupsHeight = pam.height;
    // Page size is in points, rounded down: 2550 pixels at 300 dpi make 612.
    h.PageSize[0] = pam.width * 72 / xdpi;
    h.PageSize[1] = pam.height * 72 / ydpi;
    h.cupsBitsPerColor = bits;
    h.cupsBitsPerPixel = bits * pam.depth;
    // Rows are padded to whole bytes: 10 one-bit pixels take 2 bytes. The loop below hands over
    // exactly cupsHeight lines of this length, as the header promises.
    h.cupsBytesPerLine = (pam.width * h.cupsBitsPerPixel + 7) / 8;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    // One-bit pages are black (1 = ink); others sGray, sRGB or CMYK, and
    // Adobe RGB for the tuple type ADOBE_RGB.
    h.cupsColorSpace = bits == 1                 ? CUPS_CSPACE_K
                       : cmyk                    ? CUPS_CSPACE_CMYK
                       : pam.depth == 1          ? CUPS_CSPACE_SW
                       : pam.type == "ADOBE_RGB" ? CUPS_CSPACE_ADOBERGB
                                                 : CUPS_CSPACE_SRGB;
    h.cupsNumColors = pam.depth;
    if (!cupsRasterWriteHeader2(raster, &h)) Die("cannot write a page header");
    std::vector<uint8_t> line(h.cupsBytesPerLine);
    const size_t count = static_cast<size_t>(pam.width) * pam.depth;
    for (unsigned y = 0; y < pam.height; ++y) {
      std::fill(line.begin(), line.end(), 0);
      for (size_t i = 0; i < count; ++i) {
        unsigned v = pam.Sample(y * count + i);
        if (bits == 1) {
          if (v == 0) line[i / 8] |= 0x80 >> (i % 8);  // black where the grey is 0
        } else if (bits == 16) {
          uint16_t wide = static_cast<uint16_t>(v);  // libcups takes the host's order
          std::memcpy(&line[2 * i], &wide, 2);
        } else {
          line[i] = static_cast<uint8_t>(v);
        }
      }
      if (cupsRasterWritePixels(raster, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) {
        Die("cannot write a line");
      }
    }
  }
  cupsRasterClose(raster);
  // cupsRasterClose leaves the descriptor open, as it was opened here and not by libcups.
  close(fd);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) Die("usage: make_images tiff|jpeg|raster OUT ARGS...");
  const std::string kind = argv[1], out = argv[2];
  std::vector<std::string> rest(argv + 3, argv + argc);
  // Handled before the words are sorted, because a raster page also ends in .pam and would be
  // opened with its resolution prefix as part of the file name.
  if (kind == "raster") {
    WriteRaster(out, rest);
    return 0;
  }
  std::vector<Pam> pages;
  std::vector<std::string> flags;
  for (const std::string &word : rest) {
    // Pages keep the order of the command line, while flags may stand anywhere among them and
    // apply to every page of a TIFF.
    if (word.size() > 4 && word.compare(word.size() - 4, 4, ".pam") == 0) {
      pages.push_back(ReadPam(word));
    } else {
      flags.push_back(word);
    }
  }
  if (pages.empty()) Die("no PAM given");
  if (kind == "tiff") {
    WriteTiff(out, pages, flags);
  } else if (kind == "jpeg") {
    // A JPEG holds one picture, so further PAMs are read but not written.
    WriteJpeg(out, pages[0], flags);
  } else {
    Die("unknown kind " + kind);
  }
  return 0;
}
