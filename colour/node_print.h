// What a colour kernel prints for a uniform area of one look-up table node:
// the share of the area each set of inks covers, from how the kernel places
// its inks, and so the area's colour by the print model.
//
// The matrix kernels place every ink by comparing its level with a matrix
// value, so over a whole matrix tile the shares follow from the levels alone
// (every matrix value occurs once):
//  - four inks (MatrixColor): black on [0, l3), cyan stacked right above it
//    on [l3, l3 + l0) while that fits, else from the top end; magenta and
//    yellow both from the top end, so they lie dot on dot;
//  - six inks (SixInkMatrix): black, cyan and light cyan stacked on one matrix
//    value, magenta and light magenta on a second, yellow on a third; the
//    three values are taken far apart in the matrix and counted as
//    independent of each other.
// The six-ink error diffusion stacks black, cyan and magenta on one matrix
// value, places yellow on another, and diffuses each light ink together
// with its dark ink: the pair prints (dark + light amount) / 254 dots, the
// light ones where the dark ink left room, counted as spread evenly there.
// The four-ink error diffusion places each ink on its own: its share is
// measured on a ramp through the kernel, and inks overlap as chance has it.
// The combined kernels (CombinedColor, CombinedColorRatio2) place cyan,
// yellow and black as MatrixColor does and diffuse magenta: its share is
// measured on its ramp, and it falls on the matrix inks as chance has it.
#pragma once

#include <cstdint>
#include <vector>

#include "colour/print_model.h"

namespace vzt {

enum class NodePlacement { kMatrix4, kMatrix6, kDiffusion6, kIndependent, kCombined4 };

class NodePrint {
 public:
  // `cells`: the threshold matrix's size; `lightDotPercent`: the table's (it
  // sets the four-ink level table); `model`: the print model of the job.
  NodePrint(NodePlacement placement, int inks, uint32_t cells, int lightDotPercent,
            const PrintModel &model);
  // kIndependent, and magenta (ink 1) of kCombined4: the share of the area
  // ink `ink` covers at each of its 256 amounts.
  void SetShares(int ink, const std::vector<double> &shareByAmount);

  // Shares of the ink sets (1 << inks entries, summing to 1) of a uniform
  // area of a node with these amounts (0..255, fractional ones interpolate
  // between the kernel's levels).
  void Shares(const double *amounts, double *shares) const;
  Xyz Colour(const double *amounts) const;
  Lab ColourLab(const double *amounts) const { return XyzToLab(Colour(amounts)); }

  int inks() const { return inks_; }

 private:
  double Level(double amount) const;
  // A diffused ink's share of the area at an amount: measured, else its
  // level's share of the matrix.
  double DiffusedShare(int ink, double amount) const;

  NodePlacement placement_;
  int inks_;
  double cells_;
  std::vector<double> level_;  // the kernel's level table, by amount
  std::vector<std::vector<double>> share_;
  PrintModel model_;
};

}  // namespace vzt
