// A blue-noise threshold matrix made by the void-and-cluster method: every
// cell gets a distinct rank 0..size*size-1, and the cells of any rank prefix
// are spread as evenly as the method manages (no clumps, no holes).
#pragma once

#include <cstdint>
#include <vector>

namespace vzt {

// Ranks of a size x size torus, row after row, for a Gaussian filter of
// `sigma` dots (a wider filter spreads the dots of a tint more evenly over
// a few dots' distance, which is the scale at which the eye sees grain).
// Deterministic: the initial pattern comes from a fixed-seed generator and
// every tie goes to the first cell in row order; the energy is integer
// arithmetic, so the result is the same on every machine. `size` at most
// 181 (ranks fit 16 bits).
std::vector<uint16_t> VoidAndCluster(int size, double sigma = 1.5);

// The matrices of the default resource set. Their ranks are made when the
// package is built (make_blue_noise.cpp), since a 128 x 128 matrix costs
// about 0.1 s of processor time, which every run of the tool and every
// print job would pay again.
struct BlueNoiseParameters {
  int size;
  double sigma;
};
inline constexpr BlueNoiseParameters kPrebuiltBlueNoise[] = {{128, 2.3}, {64, 1.5}};

// VoidAndCluster(size, sigma): the prebuilt ranks where they are of that
// size and sigma, made here otherwise.
std::vector<uint16_t> BlueNoiseRanks(int size, double sigma);

}  // namespace vzt
