#include "calibrate.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "print_measure.h"

namespace vzt {
namespace {

constexpr int kGenerator = 2;  // bump when the procedure changes
constexpr int kPoints = 32;

using Vec3 = std::array<double, 3>;

Vec3 Minus(const Lab &a, const Lab &b) {
  return {a.l - b.l, a.a - b.a, a.b - b.b};
}

// Solves (J^T J + lambda I) d = J^T r for a 3 x 3 Jacobian (columns: the
// inks); lambda keeps inks that hardly change the colour (cyan on yellow's
// shadow side) from jumping.
Vec3 Solve(const double jac[3][3], const Vec3 &r, double lambda) {
  double a[3][3], v[3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      a[i][j] = 0;
      for (int k = 0; k < 3; ++k) a[i][j] += jac[k][i] * jac[k][j];
    }
    a[i][i] += lambda;
    v[i] = 0;
    for (int k = 0; k < 3; ++k) v[i] += jac[k][i] * r[k];
  }
  // Cramer's rule: the system is small and well conditioned by lambda.
  auto det = [](double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  const double d = det(a);
  Vec3 out = {0, 0, 0};
  if (std::fabs(d) < 1e-12) return out;
  for (int c = 0; c < 3; ++c) {
    double m[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i][j] = j == c ? v[i] : a[i][j];
    out[c] = det(m) / d;
  }
  return out;
}

double BlackOf(const CalibrationParameters &p, double r, double g, double b) {
  const double grey = 1 - std::max({r, g, b});
  if (grey <= p.blackStart) return 0;
  return std::pow((grey - p.blackStart) / (1 - p.blackStart), p.blackShape);
}

// Keeps c + m + y + k within the total ink limit by lowering c, m, y alike.
void LimitInk(std::array<double, 4> &x, double limit) {
  for (int i = 0; i < 4; ++i) x[i] = std::clamp(x[i], 0.0, 1.0);
  const double cmy = x[0] + x[1] + x[2];
  const double room = std::max(0.0, limit - x[3]);
  if (cmy > room && cmy > 0) {
    for (int i = 0; i < 3; ++i) x[i] *= room / cmy;
  }
}

// Cyan, magenta, yellow against the profile for a fixed black: a few damped
// Gauss-Newton steps from the profile's own separation.
std::array<double, 4> SolveAgainstProfile(const PrintProfile &profile, const Lab &target,
                                          std::array<double, 4> x, double totalInk) {
  LimitInk(x, totalInk);
  for (int step = 0; step < 8; ++step) {
    const Lab now = XyzToLab(profile.Colour(x));
    const Vec3 r = Minus(target, now);
    if (r[0] * r[0] + r[1] * r[1] + r[2] * r[2] < 0.01) break;
    double jac[3][3];
    for (int ink = 0; ink < 3; ++ink) {
      std::array<double, 4> moved = x;
      const double h = x[ink] < 0.95 ? 0.02 : -0.02;
      moved[ink] += h;
      const Vec3 d = Minus(XyzToLab(profile.Colour(moved)), now);
      for (int k = 0; k < 3; ++k) jac[k][ink] = d[k] / h;
    }
    const Vec3 delta = Solve(jac, r, 1.0);
    for (int ink = 0; ink < 3; ++ink) x[ink] += std::clamp(delta[ink], -0.3, 0.3);
    LimitInk(x, totalInk);
  }
  return x;
}

// A position along a measured ramp (0 .. samples - 1, fractional) for each
// coverage 0..1 of a profile channel: the position whose print is as far
// from paper as the profile's print of that coverage.
struct Linearisation {
  std::vector<double> positionOfCoverage;  // kSteps + 1 entries
  static constexpr int kSteps = 1024;
  double Position(double coverage) const {
    const double at = std::clamp(coverage, 0.0, 1.0) * kSteps;
    const int i = std::min(kSteps - 1, static_cast<int>(at));
    const double f = at - i;
    return positionOfCoverage[i] * (1 - f) + positionOfCoverage[i + 1] * f;
  }
};

Linearisation Linearise(const std::vector<Lab> &ramp, const PrintProfile &profile, int channel) {
  const Lab paper = XyzToLab(profile.Colour({0, 0, 0, 0}));
  auto distance = [&](const Lab &lab) {
    const Vec3 d = Minus(lab, paper);
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  };
  // The measured distance, made non-decreasing along the ramp.
  const int samples = static_cast<int>(ramp.size());
  std::vector<double> reach(samples);
  for (int v = 0; v < samples; ++v) reach[v] = std::max(v ? reach[v - 1] : 0.0, distance(ramp[v]));
  Linearisation lin;
  lin.positionOfCoverage.resize(Linearisation::kSteps + 1);
  for (int i = 0; i <= Linearisation::kSteps; ++i) {
    std::array<double, 4> cmyk = {0, 0, 0, 0};
    cmyk[channel] = static_cast<double>(i) / Linearisation::kSteps;
    const double want = i == 0 ? 0 : distance(XyzToLab(profile.Colour(cmyk)));
    double position = samples - 1;
    if (want <= reach[0]) {
      position = 0;
    } else {
      for (int v = 1; v < samples; ++v) {
        if (reach[v] >= want) {
          const double span = reach[v] - reach[v - 1];
          position = v - 1 + (span > 0 ? (want - reach[v - 1]) / span : 1.0);
          break;
        }
      }
    }
    lin.positionOfCoverage[i] = position;
  }
  // Full coverage is the ink's full level, whatever the measurement's noise.
  lin.positionOfCoverage[Linearisation::kSteps] = samples - 1;
  return lin;
}

uint8_t Round8(double level) {
  return static_cast<uint8_t>(std::lround(std::clamp(level, 0.0, 255.0)));
}

struct Slot {
  int inks;
  int lutId;
  Method method;
  int resolution1, resolution2;
  int lightDotPercent;
};

struct TableJob {
  const PrintProfile &profile;
  const CalibrationParameters &p;
  const ResourceSet &base;
  Slot slot;
  std::vector<uint8_t> points;
};

JobOptions JobOf(const Slot &slot) {
  JobOptions job;
  job.inks = slot.inks;
  job.method = slot.method;
  job.resolution1 = slot.resolution1;
  job.resolution2 = slot.resolution2;
  return job;
}

// The RGB colour of node n (red index slowest).
Rgb8 NodeColour(const std::vector<uint8_t> &points, size_t n) {
  return {points[n / (kPoints * kPoints)], points[(n / kPoints) % kPoints], points[n % kPoints]};
}

// Prints node ink vectors through a table holding exactly them (the other
// nodes empty) and measures them as CIELAB.
std::string MeasureNodes(const TableJob &t, const std::vector<std::vector<uint8_t>> &nodes,
                         const std::vector<size_t> &which, int side, std::vector<Lab> *out) {
  const int nodeSize = t.slot.inks;
  std::vector<uint8_t> table(static_cast<size_t>(kPoints) * kPoints * kPoints * nodeSize, 0);
  std::vector<Rgb8> colours;
  colours.reserve(which.size());
  for (size_t i = 0; i < which.size(); ++i) {
    std::copy(nodes[i].begin(), nodes[i].end(), table.begin() + which[i] * nodeSize);
    colours.push_back(NodeColour(t.points, which[i]));
  }
  ResourceSet set = t.base;
  set.items[{ResourceKind::kLut, t.slot.lutId}] =
      MakeLutResource(nodeSize, t.points, table, t.slot.lightDotPercent, 100);
  PatchLayout layout;
  layout.side = static_cast<uint32_t>(side);
  layout.margin = static_cast<uint32_t>(std::max(1, side / 6));
  layout.perRow = 4096 / layout.side;
  std::vector<Xyz> xyz;
  std::string failure = MeasurePatches(set, JobOf(t.slot), t.profile, colours, layout, &xyz);
  if (!failure.empty()) return failure;
  out->resize(xyz.size());
  for (size_t i = 0; i < xyz.size(); ++i) (*out)[i] = XyzToLab(xyz[i]);
  return "";
}

// The ramps every ink is linearised on. A single ink: its 256 levels. A
// light and dark pair (six inks): a path of 512 steps through both levels,
// the light ink alone rising to lightShare of its full level, then handing
// over linearly to the dark ink; the pair is measured along the path as it
// prints, so the way the kernels place the two inks together is included.
struct InkRamps {
  int inks;
  double lightTop;  // light level where the hand-over starts
  double lightEnd;  // share of the dark ink's level where the light ink is gone

  static constexpr int kPairSteps = 512;
  // Node bytes of ramp r (one per profile channel) at step s.
  int Ramps() const { return 4; }
  int Steps(int ramp) const { return inks == 6 && ramp < 2 ? kPairSteps : 256; }
  void Set(int ramp, double step, uint8_t *node) const {
    if (inks == 4) {
      node[ramp] = Round8(step);
      return;
    }
    if (ramp >= 2) {
      node[ramp + 2] = Round8(step);  // yellow, black
      return;
    }
    uint8_t *dark = node + 2 * ramp, *light = dark + 1;
    const double half = kPairSteps / 2;
    if (step <= half - 1) {
      *dark = 0;
      *light = Round8(lightTop * step / (half - 1));
    } else {
      const double u = (step - (half - 1)) / half;
      *dark = Round8(255 * u);
      *light = Round8(lightTop * std::max(0.0, 1 - u / lightEnd));
    }
  }
};

// Node inks of coverages x (c, m, y, k) through the linearised ramps.
struct InkMapping {
  InkRamps ramps;
  Linearisation lin[4];  // by profile channel

  std::vector<uint8_t> Node(const std::array<double, 4> &x) const {
    std::vector<uint8_t> node(ramps.inks, 0);
    for (int r = 0; r < 4; ++r) ramps.Set(r, lin[r].Position(x[r]), node.data());
    return node;
  }
};

std::string CalibrateColourTable(const TableJob &t, const std::vector<Lab> &targets,
                                 const std::vector<std::array<double, 4>> &start,
                                 const std::vector<std::array<double, 9>> &jacobians, Bytes *lut) {
  const int inks = t.slot.inks;
  const size_t nodeCount = targets.size();

  // Ramp r's step v is measured on node 512 r + v.
  const InkRamps inkRamps{inks, 255 * t.p.lightShare, t.p.lightEnd};
  std::vector<std::vector<uint8_t>> rampNodes;
  std::vector<size_t> rampWhich;
  for (int r = 0; r < inkRamps.Ramps(); ++r) {
    for (int v = 0; v < inkRamps.Steps(r); ++v) {
      std::vector<uint8_t> node(inks, 0);
      inkRamps.Set(r, v, node.data());
      rampNodes.push_back(node);
      rampWhich.push_back(static_cast<size_t>(r) * 512 + v);
    }
  }
  std::vector<Lab> measured;
  std::string failure = MeasureNodes(t, rampNodes, rampWhich, 32, &measured);
  if (!failure.empty()) return failure;
  InkMapping mapping{inkRamps, {}};
  for (int r = 0, first = 0; r < inkRamps.Ramps(); first += inkRamps.Steps(r), ++r) {
    std::vector<Lab> ramp(measured.begin() + first, measured.begin() + first + inkRamps.Steps(r));
    mapping.lin[r] = Linearise(ramp, t.profile, r);
  }

  // Every node but white (the kernels print nothing there).
  std::vector<size_t> which;
  for (size_t n = 0; n + 1 < nodeCount; ++n) which.push_back(n);
  std::vector<std::array<double, 4>> x(start.begin(), start.end() - 1);
  auto nodesOf = [&](const std::vector<std::array<double, 4>> &coverages) {
    std::vector<std::vector<uint8_t>> nodes(coverages.size());
    for (size_t i = 0; i < coverages.size(); ++i) nodes[i] = mapping.Node(coverages[i]);
    return nodes;
  };
  const int side = t.p.patchSide;
  std::vector<Lab> now;
  // The residual of a node is smoothed with its neighbours' before it is
  // corrected: a small patch's measurement is noisy, the print's
  // systematic error varies slowly over the grid.
  std::vector<Vec3> residual(nodeCount), smooth(x.size());
  // Each node keeps its best measured state; a step that made it worse is
  // taken back and retried at half the length (the print can respond more
  // steeply than the profile, where inks interact in the kernels).
  std::vector<std::array<double, 4>> best = x;
  std::vector<double> bestError(x.size(), 1e9), scale(x.size(), 0.7);
  std::vector<Vec3> bestStep(x.size());
  std::vector<std::array<double, 9>> jac(jacobians.begin(), jacobians.end() - 1);
  std::vector<std::array<double, 4>> lastX;
  std::vector<Lab> last;
  for (int pass = 0; pass < t.p.refinements; ++pass) {
    failure = MeasureNodes(t, nodesOf(x), which, side, &now);
    if (!failure.empty()) return failure;
    // Broyden's update: each measured step teaches the Jacobian how the
    // print really moved.
    for (size_t i = 0; pass > 0 && i < x.size(); ++i) {
      const double dx[3] = {x[i][0] - lastX[i][0], x[i][1] - lastX[i][1], x[i][2] - lastX[i][2]};
      const double norm = dx[0] * dx[0] + dx[1] * dx[1] + dx[2] * dx[2];
      if (norm < 1e-4) continue;  // too small a step to tell from noise
      const Vec3 moved = Minus(now[i], last[i]);
      for (int k = 0; k < 3; ++k) {
        double predicted = 0;
        for (int ink = 0; ink < 3; ++ink) predicted += jac[i][k * 3 + ink] * dx[ink];
        for (int ink = 0; ink < 3; ++ink) {
          jac[i][k * 3 + ink] += (moved[k] - predicted) * dx[ink] / norm;
        }
      }
    }
    lastX = x;
    last = now;
    for (size_t i = 0; i < x.size(); ++i) residual[i] = Minus(targets[i], now[i]);
    residual[nodeCount - 1] = {0, 0, 0};
    for (size_t i = 0; i < x.size(); ++i) {
      const int r = static_cast<int>(i / (kPoints * kPoints));
      const int g = static_cast<int>(i / kPoints % kPoints), b = static_cast<int>(i % kPoints);
      Vec3 sum = {0, 0, 0};
      double weight = 0;
      for (int dr = -1; dr <= 1; ++dr) {
        for (int dg = -1; dg <= 1; ++dg) {
          for (int db = -1; db <= 1; ++db) {
            const int rr = r + dr, gg = g + dg, bb = b + db;
            if (std::min({rr, gg, bb}) < 0 || std::max({rr, gg, bb}) >= kPoints) continue;
            const size_t n = (static_cast<size_t>(rr) * kPoints + gg) * kPoints + bb;
            if (n == nodeCount - 1) continue;
            const double w = (dr == 0 ? 2 : 1) * (dg == 0 ? 2 : 1) * (db == 0 ? 2 : 1);
            for (int k = 0; k < 3; ++k) sum[k] += w * residual[n][k];
            weight += w;
          }
        }
      }
      for (int k = 0; k < 3; ++k) smooth[i][k] = sum[k] / weight;
    }
    for (size_t i = 0; i < x.size(); ++i) {
      const Vec3 &r = residual[i];
      const double error = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
      if (error < bestError[i]) {
        best[i] = x[i];
        bestError[i] = error;
        bestStep[i] = smooth[i];
        scale[i] = std::min(1.0, scale[i] * 1.3);
      } else {
        scale[i] *= 0.5;
      }
      if (pass + 1 == t.p.refinements) break;
      double j[3][3];
      for (int k = 0; k < 3; ++k)
        for (int ink = 0; ink < 3; ++ink) j[k][ink] = jac[i][k * 3 + ink];
      const Vec3 delta = Solve(j, bestStep[i], 4.0);
      x[i] = best[i];
      for (int ink = 0; ink < 3; ++ink) x[i][ink] += std::clamp(scale[i] * delta[ink], -0.2, 0.2);
      LimitInk(x[i], t.p.totalInk);
    }
  }
  x = best;

  std::vector<uint8_t> table(nodeCount * inks, 0);
  for (size_t i = 0; i < x.size(); ++i) {
    std::vector<uint8_t> node = mapping.Node(x[i]);
    std::copy(node.begin(), node.end(), table.begin() + i * inks);
  }
  *lut = MakeLutResource(inks, t.points, table, t.slot.lightDotPercent, 100);
  return "";
}

std::string CalibrateGreyTable(const TableJob &t, Bytes *lut) {
  // Measure the ink's ramp through a table that prints level 255 - grey.
  const size_t nodeCount = size_t{kPoints} * kPoints * kPoints;
  std::vector<uint8_t> table(nodeCount);
  for (size_t n = 0; n < nodeCount; ++n) {
    Rgb8 c = NodeColour(t.points, n);
    table[n] = static_cast<uint8_t>(255 - GreyOfSrgb(c[0], c[1], c[2]));
  }
  ResourceSet set = t.base;
  set.items[{ResourceKind::kLut, t.slot.lutId}] =
      MakeLutResource(1, t.points, table, t.slot.lightDotPercent, 100);
  std::vector<Rgb8> greys(256);
  for (int v = 0; v < 256; ++v) {
    greys[v] = {static_cast<uint8_t>(255 - v), static_cast<uint8_t>(255 - v),
                static_cast<uint8_t>(255 - v)};
  }
  PatchLayout layout;
  layout.side = 48;
  layout.margin = 8;
  layout.perRow = 32;
  std::vector<Xyz> ramp;
  std::string failure = MeasurePatches(set, JobOf(t.slot), t.profile, greys, layout, &ramp);
  if (!failure.empty()) return failure;
  // Luminance by level, made non-increasing.
  std::vector<double> y(256);
  for (int v = 0; v < 256; ++v) y[v] = std::min(v ? y[v - 1] : 1.0, ramp[v].y);
  const double paper = y[0], darkest = y[255];
  auto levelOfGrey = [&](uint8_t grey) {
    // Black point compensation: input black prints as the darkest black.
    // White paper is white: no ink at all.
    if (grey == 255) return 0.0;
    const double want =
        darkest + (paper - darkest) * SrgbToXyz({1.0 * grey, 1.0 * grey, 1.0 * grey}).y;
    if (want >= y[0]) return 0.0;
    for (int v = 1; v < 256; ++v) {
      if (y[v] <= want) {
        const double span = y[v - 1] - y[v];
        return v - 1 + (span > 0 ? (y[v - 1] - want) / span : 1.0);
      }
    }
    return 255.0;
  };
  double levels[256];
  for (int g = 0; g < 256; ++g) levels[g] = levelOfGrey(static_cast<uint8_t>(g));
  for (size_t n = 0; n < nodeCount; ++n) {
    Rgb8 c = NodeColour(t.points, n);
    table[n] = Round8(levels[GreyOfSrgb(c[0], c[1], c[2])]);
  }
  *lut = MakeLutResource(1, t.points, table, t.slot.lightDotPercent, 100);
  return "";
}

}  // namespace

std::string DescribeParameters(const CalibrationParameters &p) {
  std::ostringstream text;
  text << "generator " << kGenerator << "; intent "
       << (p.perceptual ? "perceptual" : "relative colorimetric + black point compensation")
       << "; black from grey " << p.blackStart << " along power " << p.blackShape
       << "; light inks " << p.lightDotPercent << " % dot, alone up to " << p.lightShare
       << ", gone at " << p.lightEnd
       << "; total ink " << p.totalInk << "; " << p.refinements << " refinements; patches "
       << p.patchSide;
  return text.str();
}

std::string CalibrateTables(const PrintProfile &profile, const CalibrationParameters &p, int inks,
                            ResourceSet *set) {
  const std::vector<uint8_t> points = HalftoneGridPoints();
  if (points.size() != kPoints) return "the halftone grid does not have 32 points";
  std::vector<Slot> slots;
  for (const DefaultLutSlot &s : DefaultLutSlots()) {
    if (inks != 0 && s.inks != inks) continue;
    slots.push_back({s.inks, s.lutId, s.matrix ? Method::kMatrix : Method::kDiffusion,
                     s.resolution1, s.resolution2,
                     s.inks == 6 ? p.lightDotPercent : s.lightDotPercent});
  }
  // Targets and starting separations are the same for every resolution and
  // method: the profile's, with our black.
  const size_t nodeCount = size_t{kPoints} * kPoints * kPoints;
  std::vector<Lab> targets(nodeCount);
  std::vector<std::array<double, 4>> start(nodeCount);
  // How the profile's colour moves with cyan, magenta and yellow at the
  // start; the print moves alike, its inks being linearised to the profile.
  std::vector<std::array<double, 9>> jacobians(nodeCount);
  bool colour = inks != 1;
  if (colour) {
    auto work = [&](size_t first, size_t step) {
      for (size_t n = first; n < nodeCount; n += step) {
        Rgb8 c = NodeColour(points, n);
        const std::array<double, 3> srgb = {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0};
        std::array<double, 4> own = profile.Separate(srgb, p.perceptual);
        targets[n] = XyzToLab(profile.Colour(own));
        std::array<double, 4> x = own;
        x[3] = BlackOf(p, srgb[0], srgb[1], srgb[2]);
        x = SolveAgainstProfile(profile, targets[n], x, p.totalInk);
        // Where our black cannot reach the target (a deep shadow needs more
        // black than the curve gives), the profile's own separation stays.
        if (DeltaE00(XyzToLab(profile.Colour(x)), targets[n]) > 1.0) {
          x = own;
          LimitInk(x, p.totalInk);
        }
        start[n] = x;
        const Lab here = XyzToLab(profile.Colour(x));
        for (int ink = 0; ink < 3; ++ink) {
          std::array<double, 4> moved = x;
          const double h = x[ink] < 0.95 ? 0.03 : -0.03;
          moved[ink] += h;
          const Vec3 d = Minus(XyzToLab(profile.Colour(moved)), here);
          for (int k = 0; k < 3; ++k) jacobians[n][k * 3 + ink] = d[k] / h;
        }
      }
    };
    std::thread helper(work, 1, 2);
    work(0, 2);
    helper.join();
  }

  std::vector<std::string> failures(slots.size());
  std::vector<Bytes> luts(slots.size());
  auto run = [&](size_t first) {
    for (size_t i = first; i < slots.size(); i += 2) {
      TableJob t{profile, p, *set, slots[i], points};
      failures[i] = slots[i].inks == 1 ? CalibrateGreyTable(t, &luts[i])
                                       : CalibrateColourTable(t, targets, start, jacobians, &luts[i]);
    }
  };
  std::thread helper(run, 1);
  run(0);
  helper.join();
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!failures[i].empty()) {
      return "calibrating look-up table " + std::to_string(slots[i].lutId) + ": " + failures[i];
    }
    set->items[{ResourceKind::kLut, slots[i].lutId}] = std::move(luts[i]);
  }
  return "";
}

namespace {

uint64_t Fnv1a(uint64_t hash, const void *data, size_t size) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Where calibrated tables are kept between runs: $VIRUDOZI_CACHE, else
// $XDG_CACHE_HOME/virudozi, else ~/.cache/virudozi; empty when none.
std::filesystem::path CacheRoot() {
  if (const char *dir = std::getenv("VIRUDOZI_CACHE"); dir != nullptr && *dir != '\0') return dir;
  if (const char *dir = std::getenv("XDG_CACHE_HOME"); dir != nullptr && *dir == '/') {
    return std::filesystem::path(dir) / "virudozi";
  }
  if (const char *home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return std::filesystem::path(home) / ".cache" / "virudozi";
  }
  return {};
}

bool HasAllTables(const ResourceSet &set) {
  for (const DefaultLutSlot &slot : DefaultLutSlots()) {
    const Bytes *lut = set.Find(ResourceKind::kLut, slot.lutId);
    if (lut == nullptr || !CheckResource(ResourceKind::kLut, *lut, slot.inks).empty()) return false;
  }
  return true;
}

ResourceSet BuildDefaultSet() {
  ResourceSet set = UncalibratedResources();
  std::string error;
  std::unique_ptr<PrintProfile> profile = PrintProfile::Load(DefaultPrintProfilePath(), &error);
  if (!profile) {
    set.origin = "the uncalibrated default set (" + error + ")";
    return set;
  }
  const CalibrationParameters parameters;
  // The key: everything the tables depend on.
  uint64_t key = 0xcbf29ce484222325ull;
  const std::string text = DescribeParameters(parameters);
  key = Fnv1a(key, text.data(), text.size());
  key = Fnv1a(key, profile->bytes().data(), profile->bytes().size());
  for (const auto &[id, bytes] : set.items) {
    if (id.kind != ResourceKind::kLut) key = Fnv1a(key, bytes.data(), bytes.size());
  }
  char name[40];
  std::snprintf(name, sizeof name, "tables-%016llx", static_cast<unsigned long long>(key));
  const std::filesystem::path root = CacheRoot();
  const std::filesystem::path dir = root.empty() ? root : root / name;
  const std::string origin = "the default set, calibrated for " + profile->name();
  if (!dir.empty()) {
    ResourceSet cached;
    if (ImportResources(dir.string(), &cached).empty() && HasAllTables(cached)) {
      for (const DefaultLutSlot &slot : DefaultLutSlots()) {
        set.items[{ResourceKind::kLut, slot.lutId}] =
            *cached.Find(ResourceKind::kLut, slot.lutId);
      }
      set.origin = origin;
      return set;
    }
  }
  error = CalibrateTables(*profile, parameters, 0, &set);
  if (!error.empty()) {
    set = UncalibratedResources();
    set.origin = "the uncalibrated default set (" + error + ")";
    return set;
  }
  set.origin = origin;
  if (!dir.empty()) {
    // Written whole under a private name, then renamed: a reader never sees
    // half a set, and two processes calibrating at once both succeed.
    std::error_code ignored;
    const std::filesystem::path temporary =
        root / (std::string(name) + ".tmp" + std::to_string(::getpid()));
    ResourceSet tables;
    for (const DefaultLutSlot &slot : DefaultLutSlots()) {
      tables.items[{ResourceKind::kLut, slot.lutId}] = *set.Find(ResourceKind::kLut, slot.lutId);
    }
    if (ExportResources(tables, temporary.string()).empty()) {
      std::filesystem::rename(temporary, dir, ignored);
    }
    std::filesystem::remove_all(temporary, ignored);
  }
  return set;
}

}  // namespace

const ResourceSet &DefaultResources() {
  static const ResourceSet set = BuildDefaultSet();
  return set;
}

}  // namespace vzt
