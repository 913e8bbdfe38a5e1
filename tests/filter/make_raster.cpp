// Writes contone CUPS raster streams for the filter's tests, through
// libcups, with any header the test asks for:
//
//   virudozi_make_raster OUT PAGE...
//
// PAGE is KEY=VALUE,... with the keys width, height, xdpi, ydpi (720),
// space (a cups_cspace_t number, 19: sRGB), bits (8 or 16), colors (from
// the space: 1 for grey, 3 for RGB, 4 for CMYK), rows (the rows written,
// default all: fewer leave the stream cut short) and copies. The pixels
// are a gradient that changes along both axes and differs per colour (at
// 8 and 16 bits; blank at other depths).
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Die(const std::string &why) {
  std::fprintf(stderr, "make_raster: %s\n", why.c_str());
  std::exit(1);
}

std::map<std::string, long> ParsePage(const std::string &spec) {
  std::map<std::string, long> keys = {
      {"xdpi", 720}, {"ydpi", 720}, {"space", CUPS_CSPACE_SRGB}, {"bits", 8}, {"copies", 1}};
  std::istringstream in(spec);
  std::string item;
  while (std::getline(in, item, ',')) {
    const size_t equals = item.find('=');
    if (equals == std::string::npos) Die("'" + item + "' is not KEY=VALUE");
    keys[item.substr(0, equals)] = std::strtol(item.c_str() + equals + 1, nullptr, 10);
  }
  if (!keys.count("width") || !keys.count("height")) Die("a page needs width and height");
  if (!keys.count("colors")) {
    const long space = keys["space"];
    keys["colors"] = space == CUPS_CSPACE_W || space == CUPS_CSPACE_K || space == CUPS_CSPACE_SW ? 1
                     : space == CUPS_CSPACE_CMYK                                                 ? 4
                                                 : 3;
  }
  if (!keys.count("rows")) keys["rows"] = keys["height"];
  return keys;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) Die("usage: virudozi_make_raster OUT PAGE...");
  const int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Die(std::string("cannot create ") + argv[1]);
  cups_raster_t *raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
  if (raster == nullptr) Die("cannot start a raster");
  for (int p = 2; p < argc; ++p) {
    std::map<std::string, long> page = ParsePage(argv[p]);
    cups_page_header2_t h{};
    std::strcpy(h.MediaType, "Plain");
    h.HWResolution[0] = static_cast<unsigned>(page["xdpi"]);
    h.HWResolution[1] = static_cast<unsigned>(page["ydpi"]);
    h.cupsWidth = static_cast<unsigned>(page["width"]);
    h.cupsHeight = static_cast<unsigned>(page["height"]);
    if (h.HWResolution[0] != 0 && h.HWResolution[1] != 0) {
      h.PageSize[0] = h.cupsWidth * 72 / h.HWResolution[0];
      h.PageSize[1] = h.cupsHeight * 72 / h.HWResolution[1];
    }
    h.NumCopies = static_cast<unsigned>(page["copies"]);
    const unsigned colors = static_cast<unsigned>(page["colors"]);
    h.cupsBitsPerColor = static_cast<unsigned>(page["bits"]);
    h.cupsBitsPerPixel = h.cupsBitsPerColor * colors;
    h.cupsBytesPerLine = (h.cupsWidth * h.cupsBitsPerPixel + 7) / 8;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = static_cast<cups_cspace_t>(page["space"]);
    h.cupsNumColors = colors;
    if (!cupsRasterWriteHeader2(raster, &h)) Die("cannot write a page header");
    std::vector<uint8_t> line(h.cupsBytesPerLine);
    for (long y = 0; y < page["rows"]; ++y) {
      for (unsigned x = 0; x < h.cupsWidth; ++x) {
        for (unsigned c = 0; c < colors; ++c) {
          const unsigned value =
              (x * 255 / (h.cupsWidth > 1 ? h.cupsWidth - 1 : 1) + y * 3 + c * 85) % 256;
          const size_t i = static_cast<size_t>(x) * colors + c;
          if (h.cupsBitsPerColor != 8 && h.cupsBitsPerColor != 16) {
            continue;  // the lines of other depths stay blank
          } else if (h.cupsBitsPerColor == 16) {
            const uint16_t wide = static_cast<uint16_t>(value * 257);  // the host's order
            std::memcpy(&line[2 * i], &wide, 2);
          } else {
            line[i] = static_cast<uint8_t>(value);
          }
        }
      }
      if (cupsRasterWritePixels(raster, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) {
        Die("cannot write a line");
      }
    }
  }
  cupsRasterClose(raster);
  close(fd);
  return 0;
}
