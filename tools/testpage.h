// A colour test chart made by our own code: ramps of each ink and of grey,
// colour gradients, skin tones, fine lines and text-like detail, and a
// smooth photo-like scene. Every pixel is a function of its position, so a
// page of any size is the same chart.
#pragma once

#include <cstdint>
#include <string>

namespace vzt {

// Fills `rgb` (width x 3 bytes) with row `y` of a width x height chart.
void TestPageRow(uint32_t width, uint32_t height, uint32_t y, uint8_t *rgb);

// Writes the chart as a PNG; empty string on success, else what failed.
std::string WriteTestPage(const std::string &path, uint32_t width, uint32_t height);

}  // namespace vzt
