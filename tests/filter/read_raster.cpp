// Reads a 1-bit CUPS raster stream back through libcups, as a driver that
// takes dot planes would, for the filter's tests:
//
//   virudozi_read_raster IN.ras OUTDIR
//
// Each page's planes go to OUTDIR/page-N/INK.pbm (the ink names of the
// tool's planes), and standard output gets a line per page:
//
//   page N: WIDTHxHEIGHT at XDPIxYDPI dpi, space S, order O, B bits, P bpp, L bytes, C copies
//
// A page that is cut short or has a layout other than K, KCMY banded, CMYK
// chunked or KCMYcm chunked at one bit a colour ends the run with exit 1.
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Die(const std::string &why) {
  std::printf("error: %s\n", why.c_str());
  std::exit(1);
}

struct Plane {
  std::string ink;
  std::vector<uint8_t> bits;  // rows of (width + 7) / 8 bytes
};

// The planes of a page's layout, in the order of their bits in a pixel
// (chunked) or of their bands (banded).
std::vector<std::string> InksOf(const cups_page_header2_t &h) {
  if (h.cupsColorSpace == CUPS_CSPACE_K) return {"black"};
  if (h.cupsColorSpace == CUPS_CSPACE_KCMY) return {"black", "cyan", "magenta", "yellow"};
  if (h.cupsColorSpace == CUPS_CSPACE_CMYK) return {"cyan", "magenta", "yellow", "black"};
  if (h.cupsColorSpace == CUPS_CSPACE_KCMYcm) {
    return {"black", "cyan", "magenta", "yellow", "light-cyan", "light-magenta"};
  }
  Die("colour space " + std::to_string(h.cupsColorSpace));
}

void SetBit(std::vector<uint8_t> &bits, size_t rowBytes, uint32_t y, uint32_t x) {
  bits[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

// Splits one line into the planes.
void SplitLine(const cups_page_header2_t &h, const std::vector<uint8_t> &line, uint32_t y,
               std::vector<Plane> &planes) {
  const size_t rowBytes = (h.cupsWidth + 7) / 8;
  const size_t count = planes.size();
  for (uint32_t x = 0; x < h.cupsWidth; ++x) {
    for (size_t p = 0; p < count; ++p) {
      bool dot;
      if (count == 1 || h.cupsColorOrder == CUPS_ORDER_BANDED) {
        dot = (line[p * rowBytes + x / 8] >> (7 - x % 8)) & 1;
      } else if (count == 4) {
        // Two pixels a byte, C M Y K from the high bit.
        const int shift = (x % 2 == 0 ? 7 : 3) - static_cast<int>(p);
        dot = (line[x / 2] >> shift) & 1;
      } else {
        // A byte a pixel: 0 0 K C M Y c m.
        dot = (line[x] >> (5 - p)) & 1;
      }
      if (dot) SetBit(planes[p].bits, rowBytes, y, x);
    }
  }
}

void WritePbm(const std::filesystem::path &path, const cups_page_header2_t &h, const Plane &plane) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) Die("cannot write " + path.string());
  std::fprintf(file, "P4\n%u %u\n", h.cupsWidth, h.cupsHeight);
  std::fwrite(plane.bits.data(), 1, plane.bits.size(), file);
  std::fclose(file);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) Die("usage: virudozi_read_raster IN.ras OUTDIR");
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) Die(std::string("cannot open ") + argv[1]);
  cups_raster_t *raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
  if (raster == nullptr) Die("not a raster");
  cups_page_header2_t h;
  int page = 0;
  while (cupsRasterReadHeader2(raster, &h)) {
    ++page;
    std::printf(
        "page %d: %ux%u at %ux%u dpi, space %d, order %d, %u bits, %u bpp, %u bytes, %u "
        "copies\n",
        page, h.cupsWidth, h.cupsHeight, h.HWResolution[0], h.HWResolution[1],
        static_cast<int>(h.cupsColorSpace), static_cast<int>(h.cupsColorOrder), h.cupsBitsPerColor,
        h.cupsBitsPerPixel, h.cupsBytesPerLine, h.NumCopies);
    std::fflush(stdout);
    if (h.cupsBitsPerColor != 1) Die("not one bit a colour");
    std::vector<Plane> planes;
    for (const std::string &ink : InksOf(h)) {
      planes.push_back({ink, std::vector<uint8_t>((h.cupsWidth + 7) / 8 * size_t{h.cupsHeight})});
    }
    std::vector<uint8_t> line(h.cupsBytesPerLine);
    for (uint32_t y = 0; y < h.cupsHeight; ++y) {
      if (cupsRasterReadPixels(raster, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) {
        Die("page " + std::to_string(page) + " cut short at row " + std::to_string(y));
      }
      SplitLine(h, line, y, planes);
    }
    const std::filesystem::path dir =
        std::filesystem::path(argv[2]) / ("page-" + std::to_string(page));
    std::filesystem::create_directories(dir);
    for (const Plane &plane : planes) WritePbm(dir / (plane.ink + ".pbm"), h, plane);
  }
  cupsRasterClose(raster);
  close(fd);
  return 0;
}
