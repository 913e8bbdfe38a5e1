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

// A plane firing on [lo, hi) of one matrix value.
struct Span {
  double lo, hi;
  unsigned bit;
};

// The sets of planes along [0, n) of one matrix value, with their shares.
struct Piece {
  unsigned set;
  double share;
};

std::vector<Piece> Pieces(const Span *spans, int count, double n) {
  double cuts[16];
  int c = 0;
  cuts[c++] = 0;
  cuts[c++] = n;
  for (int i = 0; i < count; ++i) {
    cuts[c++] = std::clamp(spans[i].lo, 0.0, n);
    cuts[c++] = std::clamp(spans[i].hi, 0.0, n);
  }
  std::sort(cuts, cuts + c);
  std::vector<Piece> pieces;
  for (int i = 0; i + 1 < c; ++i) {
    const double width = cuts[i + 1] - cuts[i];
    if (width <= 0) continue;
    const double mid = 0.5 * (cuts[i] + cuts[i + 1]);
    unsigned set = 0;
    for (int k = 0; k < count; ++k) {
      if (mid >= spans[k].lo && mid < spans[k].hi) set |= spans[k].bit;
    }
    pieces.push_back({set, width / n});
  }
  return pieces;
}

}  // namespace

NodePrint::NodePrint(NodePlacement placement, int inks, uint32_t cells, int lightDotPercent,
                     const PrintModel &model)
    : placement_(placement), inks_(inks), cells_(cells), level_(256), share_(inks) {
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
  colours_.resize(size_t{1} << inks);
  for (unsigned set = 0; set < colours_.size(); ++set) colours_[set] = model.Colour(set);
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
  double on;
  if (table.size() != 256) {
    on = Level(amount) / cells_;
  } else {
    const double x = std::clamp(amount, 0.0, 255.0);
    const int i = std::min(254, static_cast<int>(x));
    on = table[i] + (table[i + 1] - table[i]) * (x - i);
  }
  return std::clamp(on, 0.0, 1.0);
}

void NodePrint::Shares(const double *a, double *shares) const {
  std::fill(shares, shares + (size_t{1} << inks_), 0.0);
  const double n = cells_, top = cells_ - 1;
  switch (placement_) {
    case NodePlacement::kMatrix4: {
      // Planes: 0 cyan, 1 magenta, 2 yellow, 3 black.
      const double l0 = Level(a[0]), l1 = Level(a[1]), l2 = Level(a[2]), l3 = Level(a[3]);
      const Span spans[4] = {{0, l3, 8u},
                             l3 + l0 <= top ? Span{l3, l3 + l0, 1u} : Span{n - l0, n, 1u},
                             {n - l1, n, 2u},
                             {n - l2, n, 4u}};
      for (const Piece &p : Pieces(spans, 4, n)) shares[p.set] += p.share;
      return;
    }
    case NodePlacement::kCombined4: {
      // Cyan, yellow and black placed as by MatrixColor; magenta diffused
      // over them, counted as independent of the matrix.
      const double l0 = Level(a[0]), l2 = Level(a[2]), l3 = Level(a[3]);
      const Span spans[3] = {{0, l3, 8u},
                             l3 + l0 <= top ? Span{l3, l3 + l0, 1u} : Span{n - l0, n, 1u},
                             {n - l2, n, 4u}};
      const double magenta = DiffusedShare(1, a[1]);
      for (const Piece &p : Pieces(spans, 3, n)) {
        shares[p.set | 2u] += p.share * magenta;
        shares[p.set] += p.share * (1 - magenta);
      }
      return;
    }
    case NodePlacement::kMatrix6: {
      // Node bytes a0 cyan, a1 light cyan, a2 magenta, a3 light magenta,
      // a4 yellow, a5 black; planes 0 cyan, 1 magenta, 2 yellow, 3 black,
      // 4 light cyan, 5 light magenta.
      double l[6];
      for (int k = 0; k < 6; ++k) l[k] = Level(a[k]);
      const double c1 = l[5] + l[0], c2 = c1 + l[1], c4 = l[2] + l[3];
      const Span first[3] = {{0, l[5], 8u},
                             c1 > top ? Span{n - l[0], n, 1u} : Span{l[5], c1, 1u},
                             c2 > top ? Span{n - l[1], n, 16u} : Span{c1, c2, 16u}};
      const Span second[2] = {{0, l[2], 2u},
                              c4 > top ? Span{n - l[3], n, 32u} : Span{l[2], c4, 32u}};
      const double yellow = std::clamp(l[4] / n, 0.0, 1.0);
      const std::vector<Piece> pa = Pieces(first, 3, n), pb = Pieces(second, 2, n);
      for (const Piece &p : pa) {
        for (const Piece &q : pb) {
          const double s = p.share * q.share;
          shares[p.set | q.set | 4u] += s * yellow;
          shares[p.set | q.set] += s * (1 - yellow);
        }
      }
      return;
    }
    case NodePlacement::kDiffusion6: {
      double l[6];
      for (int k = 0; k < 6; ++k) l[k] = Level(a[k]);
      const double c1 = l[5] + l[0], c = c1 + l[2];
      const Span stack[3] = {{0, l[5], 8u},
                             {l[5], c1, 1u},
                             c > top ? Span{std::max(n - l[2], l[5]), n, 2u} : Span{c1, c, 2u}};
      const std::vector<Piece> pieces = Pieces(stack, 3, n);
      double cyan = 0, magenta = 0;
      for (const Piece &p : pieces) {
        if (p.set & 1u) cyan += p.share;
        if (p.set & 2u) magenta += p.share;
      }
      // A light ink's dots on the cells its dark ink leaves.
      auto lightShare = [](double dark, double light, double darkShare) {
        if (light <= 0) return 0.0;
        const double pair = std::min(1.0, (dark + light) / 254);
        const double room = 1 - darkShare;
        return room <= 1e-9 ? 0.0 : std::clamp((pair - darkShare) / room, 0.0, 1.0);
      };
      const double qc = lightShare(a[0], a[1], cyan), qm = lightShare(a[2], a[3], magenta);
      const double yellow = std::clamp(l[4] / n, 0.0, 1.0);
      for (const Piece &p : pieces) {
        for (int lc = 0; lc < 2; ++lc) {
          const double wc = (p.set & 1u) ? (lc ? 0 : 1) : (lc ? qc : 1 - qc);
          if (wc == 0) continue;
          for (int lm = 0; lm < 2; ++lm) {
            const double wm = (p.set & 2u) ? (lm ? 0 : 1) : (lm ? qm : 1 - qm);
            if (wm == 0) continue;
            const unsigned set = p.set | (lc ? 16u : 0u) | (lm ? 32u : 0u);
            const double s = p.share * wc * wm;
            shares[set | 4u] += s * yellow;
            shares[set] += s * (1 - yellow);
          }
        }
      }
      return;
    }
    case NodePlacement::kIndependent: {
      double on[6];
      for (int k = 0; k < inks_; ++k) on[k] = DiffusedShare(k, a[k]);
      for (unsigned set = 0; set < (1u << inks_); ++set) {
        double s = 1;
        for (int k = 0; k < inks_; ++k) s *= (set >> k) & 1u ? on[k] : 1 - on[k];
        shares[set] = s;
      }
      return;
    }
  }
}

Xyz NodePrint::Colour(const double *amounts) const {
  double shares[64];
  Shares(amounts, shares);
  Xyz sum;
  for (size_t set = 0; set < colours_.size(); ++set) {
    sum.x += shares[set] * colours_[set].x;
    sum.y += shares[set] * colours_[set].y;
    sum.z += shares[set] * colours_[set].z;
  }
  return sum;
}

}  // namespace vzt
