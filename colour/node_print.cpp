#include "colour/node_print.h"

#include <algorithm>
#include <cmath>

namespace vzt {
namespace {

// The dot value of an amount, as the library's screening tables make it.
int64_t DotValueOf(int64_t v, int64_t light, int64_t dark) {
  const int64_t w = 255 - v;
  return ((w * w * (light - dark) + 1) / 255 + 255 * dark) / 100;
}

// The planes' bits in a set of inks.
constexpr unsigned kCyan = 1u, kMagenta = 2u, kYellow = 4u, kBlack = 8u, kLightCyan = 16u,
                   kLightMagenta = 32u;

// A plane firing on [lo, hi) of one matrix value.
struct Span {
  double lo, hi;
  unsigned bit;
};

// A plane stacked right above `below` on one matrix value while it ends
// within the matrix, else taken from the top end.
Span StackedOrFromTop(double below, double level, double cells, unsigned bit) {
  const double end = below + level;
  return end <= cells - 1 ? Span{below, end, bit} : Span{cells - level, cells, bit};
}

// The sets of planes along [0, cells) of one matrix value, with their shares.
struct Piece {
  unsigned set;
  double share;
};

std::vector<Piece> Pieces(const Span *spans, int count, double cells) {
  double cuts[16];
  int cutCount = 0;
  cuts[cutCount++] = 0;
  cuts[cutCount++] = cells;
  for (int i = 0; i < count; ++i) {
    cuts[cutCount++] = std::clamp(spans[i].lo, 0.0, cells);
    cuts[cutCount++] = std::clamp(spans[i].hi, 0.0, cells);
  }
  std::sort(cuts, cuts + cutCount);
  std::vector<Piece> pieces;
  for (int i = 0; i + 1 < cutCount; ++i) {
    const double width = cuts[i + 1] - cuts[i];
    if (width <= 0) continue;
    const double mid = 0.5 * (cuts[i] + cuts[i + 1]);
    unsigned set = 0;
    for (int k = 0; k < count; ++k) {
      if (mid >= spans[k].lo && mid < spans[k].hi) set |= spans[k].bit;
    }
    pieces.push_back({set, width / cells});
  }
  return pieces;
}

// The share of the matrix a level fires on.
double ShareOfLevel(double level, double cells) {
  return std::clamp(level / cells, 0.0, 1.0);
}

// Adds `share` of the area carrying `set`, `overlaid` of it with plane `bit`
// on top, placed independently of `set`.
void AddOverlaid(unsigned set, double share, unsigned bit, double overlaid, double *shares) {
  shares[set | bit] += share * overlaid;
  shares[set] += share * (1 - overlaid);
}

// Four-ink matrix: node amounts and planes cyan, magenta, yellow, black.
// Black from the bottom, cyan stacked above it or from the top end once
// they overrun, magenta and yellow both from the top end.
void AddMatrixFour(const double *levels, double cells, double *shares) {
  const double cyan = levels[0], magenta = levels[1], yellow = levels[2], black = levels[3];
  const Span spans[4] = {{0, black, kBlack},
                         StackedOrFromTop(black, cyan, cells, kCyan),
                         {cells - magenta, cells, kMagenta},
                         {cells - yellow, cells, kYellow}};
  for (const Piece &piece : Pieces(spans, 4, cells)) shares[piece.set] += piece.share;
}

// Combined kernels: cyan, yellow and black placed as by the four-ink matrix;
// magenta diffused over them (`magentaShare` of the area), counted as
// independent of the matrix.
void AddCombined(const double *levels, double magentaShare, double cells, double *shares) {
  const double cyan = levels[0], yellow = levels[2], black = levels[3];
  const Span spans[3] = {{0, black, kBlack},
                         StackedOrFromTop(black, cyan, cells, kCyan),
                         {cells - yellow, cells, kYellow}};
  for (const Piece &piece : Pieces(spans, 3, cells)) {
    AddOverlaid(piece.set, piece.share, kMagenta, magentaShare, shares);
  }
}

// The levels of a six-ink node's amounts, which come in this order.
struct SixLevels {
  double cyan, lightCyan, magenta, lightMagenta, yellow, black;
};

SixLevels SixLevelsOf(const double *levels) {
  return {levels[0], levels[1], levels[2], levels[3], levels[4], levels[5]};
}

// Six-ink matrix: black, cyan and light cyan stacked on a first matrix
// value, magenta and light magenta on a second, yellow on a third, the three
// counted as independent.
void AddMatrixSix(const double *levels, double cells, double *shares) {
  const SixLevels l = SixLevelsOf(levels);
  const Span first[3] = {{0, l.black, kBlack},
                         StackedOrFromTop(l.black, l.cyan, cells, kCyan),
                         StackedOrFromTop(l.black + l.cyan, l.lightCyan, cells, kLightCyan)};
  const Span second[2] = {{0, l.magenta, kMagenta},
                          StackedOrFromTop(l.magenta, l.lightMagenta, cells, kLightMagenta)};
  const double yellow = ShareOfLevel(l.yellow, cells);
  const std::vector<Piece> onFirst = Pieces(first, 3, cells), onSecond = Pieces(second, 2, cells);
  for (const Piece &p : onFirst) {
    for (const Piece &q : onSecond) {
      AddOverlaid(p.set | q.set, p.share * q.share, kYellow, yellow, shares);
    }
  }
}

double ShareOfPlane(const std::vector<Piece> &pieces, unsigned bit) {
  double share = 0;
  for (const Piece &piece : pieces) {
    if (piece.set & bit) share += piece.share;
  }
  return share;
}

// A light ink's share of the cells its dark ink leaves: the pair prints
// (dark + light amount) / 254 dots, the light ones where the dark ink left
// room, counted as spread evenly there.
double LightShareBeside(double darkAmount, double lightAmount, double darkShare) {
  if (lightAmount <= 0) return 0.0;
  const double pair = std::min(1.0, (darkAmount + lightAmount) / 254);
  const double room = 1 - darkShare;
  return room <= 1e-9 ? 0.0 : std::clamp((pair - darkShare) / room, 0.0, 1.0);
}

// The weight of a light ink's being there or not in a piece: never on its
// dark ink's dots, `lightShare` of the rest.
double LightWeight(bool darkThere, bool lightThere, double lightShare) {
  if (darkThere) return lightThere ? 0 : 1;
  return lightThere ? lightShare : 1 - lightShare;
}

// Six-ink error diffusion: black, cyan and magenta stacked on one matrix
// value (magenta from the top end once it overruns, never below black's
// end), yellow on another; each light ink diffused with its dark ink.
void AddDiffusionSix(const double *amounts, const double *levels, double cells, double *shares) {
  const SixLevels l = SixLevelsOf(levels);
  const double cyanEnd = l.black + l.cyan, magentaEnd = cyanEnd + l.magenta;
  const Span stack[3] = {{0, l.black, kBlack},
                         {l.black, cyanEnd, kCyan},
                         magentaEnd > cells - 1
                             ? Span{std::max(cells - l.magenta, l.black), cells, kMagenta}
                             : Span{cyanEnd, magentaEnd, kMagenta}};
  const std::vector<Piece> pieces = Pieces(stack, 3, cells);
  const double lightCyan = LightShareBeside(amounts[0], amounts[1], ShareOfPlane(pieces, kCyan));
  const double lightMagenta =
      LightShareBeside(amounts[2], amounts[3], ShareOfPlane(pieces, kMagenta));
  const double yellow = ShareOfLevel(l.yellow, cells);
  for (const Piece &piece : pieces) {
    for (int withLightCyan = 0; withLightCyan < 2; ++withLightCyan) {
      const double cyanWeight = LightWeight(piece.set & kCyan, withLightCyan, lightCyan);
      if (cyanWeight == 0) continue;
      for (int withLightMagenta = 0; withLightMagenta < 2; ++withLightMagenta) {
        const double magentaWeight =
            LightWeight(piece.set & kMagenta, withLightMagenta, lightMagenta);
        if (magentaWeight == 0) continue;
        const unsigned set =
            piece.set | (withLightCyan ? kLightCyan : 0u) | (withLightMagenta ? kLightMagenta : 0u);
        AddOverlaid(set, piece.share * cyanWeight * magentaWeight, kYellow, yellow, shares);
      }
    }
  }
}

// Every ink placed on its own: the sets' shares as chance has them.
void AddIndependent(const double *inkShares, int inks, double *shares) {
  for (unsigned set = 0; set < (1u << inks); ++set) {
    double share = 1;
    for (int k = 0; k < inks; ++k) share *= (set >> k) & 1u ? inkShares[k] : 1 - inkShares[k];
    shares[set] = share;
  }
}

}  // namespace

NodePrint::NodePrint(NodePlacement placement, int inks, uint32_t cells, int lightDotPercent,
                     const PrintModel &model)
    : placement_(placement), inks_(inks), cells_(cells), level_(256), share_(inks), model_(model) {
  if (inks == 6) {
    const double perLevel = static_cast<double>(cells) / 255;
    for (int j = 0; j < 256; ++j) level_[j] = static_cast<int16_t>(perLevel * j + 0.4);
  } else {
    const uint32_t perStep = cells >> 8;
    for (uint32_t j = 0; j < 255; ++j) {
      level_[j] = perStep * j * 255u / static_cast<uint32_t>(DotValueOf(j, lightDotPercent, 100));
    }
    level_[255] = (cells * 255.0 - 255) / DotValueOf(255, lightDotPercent, 100) + 1;
    level_[255] = std::floor(level_[255]);
  }
}

void NodePrint::SetShares(int ink, const std::vector<double> &shareByAmount) {
  share_[ink] = shareByAmount;
}

double NodePrint::Level(double amount) const {
  const double a = std::clamp(amount, 0.0, 255.0);
  const int i = std::min(254, static_cast<int>(a));
  const double f = a - i;
  return level_[i] * (1 - f) + level_[i + 1] * f;
}

double NodePrint::DiffusedShare(int ink, double amount) const {
  const std::vector<double> &table = share_[ink];
  if (table.size() != 256) return ShareOfLevel(Level(amount), cells_);
  const double x = std::clamp(amount, 0.0, 255.0);
  const int i = std::min(254, static_cast<int>(x));
  return std::clamp(table[i] + (table[i + 1] - table[i]) * (x - i), 0.0, 1.0);
}

void NodePrint::Shares(const double *amounts, double *shares) const {
  std::fill(shares, shares + (size_t{1} << inks_), 0.0);
  double levels[6];
  for (int k = 0; k < inks_; ++k) levels[k] = Level(amounts[k]);
  switch (placement_) {
    case NodePlacement::kMatrix4: AddMatrixFour(levels, cells_, shares); return;
    case NodePlacement::kCombined4:
      AddCombined(levels, DiffusedShare(1, amounts[1]), cells_, shares);
      return;
    case NodePlacement::kMatrix6: AddMatrixSix(levels, cells_, shares); return;
    case NodePlacement::kDiffusion6: AddDiffusionSix(amounts, levels, cells_, shares); return;
    case NodePlacement::kIndependent: {
      double inkShares[6];
      for (int k = 0; k < inks_; ++k) inkShares[k] = DiffusedShare(k, amounts[k]);
      AddIndependent(inkShares, inks_, shares);
      return;
    }
  }
}

Xyz NodePrint::Colour(const double *amounts) const {
  double shares[64];
  Shares(amounts, shares);
  return model_.ColourOfShares(shares);
}

}  // namespace vzt
