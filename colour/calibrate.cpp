#include "colour/calibrate.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "colour/default_resources.h"
#include "colour/node_print.h"
#include "colour/print_measure.h"

namespace vzt {
namespace {

constexpr int kGenerator = 5;  // bump when the procedure changes
constexpr int kPoints = 32;

using Vec3 = std::array<double, 3>;

Vec3 Minus(const Lab &a, const Lab &b) {
  return {a.l - b.l, a.a - b.a, a.b - b.b};
}

// Solves (J^T J + lambda I) d = J^T r for a 3 x 3 Jacobian (columns: the
// inks); lambda keeps inks that hardly change the colour (cyan on yellow's
// shadow side) from jumping.
Vec3 Solve3(const double jac[3][3], const Vec3 &r, double lambda) {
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
    const Vec3 delta = Solve3(jac, r, 1.0);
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
  int subMode;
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
  job.subMode = slot.subMode;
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
// over linearly to the dark ink.
struct InkRamps {
  int inks;
  double lightTop;  // light level where the hand-over starts
  double lightEnd;  // share of the dark ink's level where the light ink is gone

  static constexpr int kPairSteps = 512;
  int Steps(int ramp) const { return inks == 6 && ramp < 2 ? kPairSteps : 256; }
  // Node amounts of ramp r (one per profile channel) at a step, fractional.
  void Amounts(int ramp, double step, double *node) const {
    step = std::clamp(step, 0.0, Steps(ramp) - 1.0);
    if (inks == 4) {
      node[ramp] = step;
      return;
    }
    if (ramp >= 2) {
      node[ramp + 2] = step;  // yellow, black
      return;
    }
    double *dark = node + 2 * ramp, *light = dark + 1;
    const double half = kPairSteps / 2;
    if (step <= half - 1) {
      *dark = 0;
      *light = lightTop * step / (half - 1);
    } else {
      const double u = (step - (half - 1)) / half;
      *dark = 255 * u;
      *light = lightTop * std::max(0.0, 1 - u / lightEnd);
    }
  }
  std::vector<uint8_t> Node(const std::array<double, 4> &x) const {
    double amounts[6] = {0, 0, 0, 0, 0, 0};
    for (int r = 0; r < 4; ++r) Amounts(r, x[r], amounts);
    std::vector<uint8_t> node(inks);
    for (int k = 0; k < inks; ++k) node[k] = Round8(amounts[k]);
    return node;
  }
};

NodePlacement PlacementOf(const Slot &slot) {
  if (slot.method == Method::kCombined) return NodePlacement::kCombined4;
  if (slot.method == Method::kMatrix) {
    return slot.inks == 6 ? NodePlacement::kMatrix6 : NodePlacement::kMatrix4;
  }
  return slot.inks == 6 ? NodePlacement::kDiffusion6 : NodePlacement::kIndependent;
}

uint32_t MatrixCells(const ResourceSet &set) {
  for (const auto &[key, bytes] : set.items) {
    if (key.kind == ResourceKind::kMatrix && bytes.size() >= 2)
      return uint32_t{bytes[0]} * bytes[1];
  }
  return 4096;
}

// Ink positions (steps along each channel's ramp: cyan, magenta, yellow,
// black) solved against the print estimate of the kernel.
class NodeSolver {
 public:
  NodeSolver(const NodePrint &print, const InkRamps &ramps, double lightDensity, double totalInk)
      : print_(print), ramps_(ramps), density_(lightDensity), totalInk_(totalInk) {
    for (int r = 0; r < 4; ++r) top_[r] = ramps.Steps(r) - 1;
  }

  Lab LabOf(const std::array<double, 4> &x) const {
    double amounts[6] = {0, 0, 0, 0, 0, 0};
    for (int r = 0; r < 4; ++r) ramps_.Amounts(r, x[r], amounts);
    return print_.ColourLab(amounts);
  }

  // Dark-ink equivalents: a light ink counts at its density.
  double InkOf(const std::array<double, 4> &x) const {
    double amounts[6] = {0, 0, 0, 0, 0, 0};
    for (int r = 0; r < 4; ++r) ramps_.Amounts(r, x[r], amounts);
    if (ramps_.inks == 4) return (amounts[0] + amounts[1] + amounts[2] + amounts[3]) / 255;
    return (amounts[0] + amounts[2] + amounts[4] + amounts[5] +
            density_ * (amounts[1] + amounts[3])) /
           255;
  }

  // Within the ramps and the total ink limit (cyan, magenta and yellow
  // lowered alike).
  void Limit(std::array<double, 4> &x) const {
    for (int r = 0; r < 4; ++r) x[r] = std::clamp(x[r], 0.0, top_[r]);
    if (InkOf(x) <= totalInk_) return;
    double lo = 0, hi = 1;
    const std::array<double, 4> full = x;
    for (int i = 0; i < 30; ++i) {
      const double mid = 0.5 * (lo + hi);
      std::array<double, 4> y = full;
      for (int r = 0; r < 3; ++r) y[r] *= mid;
      (InkOf(y) <= totalInk_ ? lo : hi) = mid;
    }
    for (int r = 0; r < 3; ++r) x[r] = full[r] * lo;
  }

  // How the colour moves with cyan, magenta and yellow (Lab per step).
  void Jacobian(const std::array<double, 4> &x, const Lab &here, double jac[3][3]) const {
    for (int r = 0; r < 3; ++r) {
      std::array<double, 4> moved = x;
      const double h = x[r] + 1 <= top_[r] ? 1.0 : -1.0;
      moved[r] += h;
      const Vec3 d = Minus(LabOf(moved), here);
      for (int k = 0; k < 3; ++k) jac[k][r] = d[k] / h;
    }
  }

  // Cyan, magenta and yellow for a fixed black: damped Gauss-Newton steps
  // with a backtracking line search.
  std::array<double, 4> Solve(const Lab &target, std::array<double, 4> x, double *error) const {
    Limit(x);
    Lab now = LabOf(x);
    auto squared = [&](const Lab &lab) {
      const Vec3 r = Minus(target, lab);
      return r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    };
    double e = squared(now);
    for (int step = 0; step < 24 && e > 1e-4; ++step) {
      double jac[3][3];
      Jacobian(x, now, jac);
      double trace = 0;
      for (int k = 0; k < 3; ++k)
        for (int r = 0; r < 3; ++r) trace += jac[k][r] * jac[k][r];
      Vec3 delta = Solve3(jac, Minus(target, now), 1e-3 * trace / 3 + 1e-9);
      bool moved = false;
      for (double alpha = 1; alpha > 1.0 / 64; alpha *= 0.5) {
        std::array<double, 4> y = x;
        for (int r = 0; r < 3; ++r)
          y[r] += std::clamp(alpha * delta[r], -0.25 * top_[r], 0.25 * top_[r]);
        Limit(y);
        const Lab there = LabOf(y);
        const double ey = squared(there);
        if (ey < e) {
          x = y;
          now = there;
          e = ey;
          moved = true;
          break;
        }
      }
      if (!moved) break;
    }
    *error = DeltaE00(now, target);
    return x;
  }

  double Top(int r) const { return top_[r]; }

 private:
  const NodePrint &print_;
  const InkRamps &ramps_;
  double density_, totalInk_;
  double top_[4];
};

std::string CalibrateColourTable(const TableJob &t, const std::vector<Lab> &targets,
                                 const std::vector<std::array<double, 4>> &start, Bytes *lut) {
  const int inks = t.slot.inks;
  const size_t nodeCount = targets.size();
  const InkRamps ramps{inks, 255 * t.p.lightShare, t.p.lightEnd};
  const double density = LightDensity(inks, t.slot.lightDotPercent, 100);
  const PrintModel model(t.profile, inks, density);
  const NodePlacement placement = PlacementOf(t.slot);
  NodePrint print(placement, inks, MatrixCells(t.base), t.slot.lightDotPercent, model);

  // The diffused inks (every ink of the four-ink error diffusion, magenta
  // of the combined kernels): each one's share of the area at each amount,
  // measured on its ramp through the kernel (from how far its luminance
  // lies from paper to its solid's). Ramp r's amount v is printed on node
  // 256 r + v.
  std::vector<int> diffused;
  if (placement == NodePlacement::kIndependent) diffused = {0, 1, 2, 3};
  if (placement == NodePlacement::kCombined4) diffused = {1};
  if (!diffused.empty()) {
    std::vector<std::vector<uint8_t>> nodes;
    std::vector<size_t> which;
    for (int r : diffused) {
      for (int v = 0; v < 256; ++v) {
        std::vector<uint8_t> node(inks, 0);
        node[r] = static_cast<uint8_t>(v);
        nodes.push_back(node);
        which.push_back(static_cast<size_t>(r) * 256 + v);
      }
    }
    std::vector<Lab> measured;
    std::string failure = MeasureNodes(t, nodes, which, 32, &measured);
    if (!failure.empty()) return failure;
    const double paper = model.Colour(0).y;
    for (size_t i = 0; i < diffused.size(); ++i) {
      const int r = diffused[i];
      const double solid = model.Colour(1u << r).y;
      std::vector<double> share(256);
      for (int v = 0; v < 256; ++v) {
        const double y = LabToXyz(measured[i * 256 + v]).y;
        share[v] = v == 0 ? 0 : std::clamp((paper - y) / (paper - solid), 0.0, 1.0);
        if (v > 0) share[v] = std::max(share[v], share[v - 1]);
      }
      share[255] = std::max(share[255], 1.0);
      print.SetShares(r, share);
    }
  }

  // Each channel's ramp as the kernel prints it, linearised to the profile:
  // where the solve starts from the profile's own separation.
  const NodeSolver solver(print, ramps, density, t.p.totalInk);
  Linearisation lin[4];
  for (int r = 0; r < 4; ++r) {
    std::vector<Lab> ramp(ramps.Steps(r));
    for (int v = 0; v < ramps.Steps(r); ++v) {
      std::array<double, 4> x = {0, 0, 0, 0};
      x[r] = v;
      ramp[v] = solver.LabOf(x);
    }
    lin[r] = Linearise(ramp, t.profile, r);
  }

  // Every node but white (the kernels print nothing there), solved against
  // the print estimate, in grid order: from the profile's separation with
  // the black of the black generation, and from the solutions of the
  // neighbours already solved (which keeps the inks smooth over the grid
  // where the kernel's placement gives more than one way to a colour); the
  // solution nearest the target wins, a black away from the black
  // generation counting against it. Where none comes within 1 dE00, blacks
  // across the whole range are tried too.
  const size_t solved = nodeCount - 1;
  std::vector<std::array<double, 4>> x(solved);
  for (size_t n = 0; n < solved; ++n) {
    std::array<double, 4> x0;
    for (int r = 0; r < 4; ++r) x0[r] = lin[r].Position(start[n][r]);
    // From the profile's separation and from the neighbours' solutions
    // with this node's black; the nearest to the target wins.
    double best = 1e18;
    auto attempt = [&](std::array<double, 4> y) {
      y[3] = x0[3];
      double e;
      y = solver.Solve(targets[n], y, &e);
      if (e < best) {
        best = e;
        x[n] = y;
      }
    };
    attempt(x0);
    const size_t r = n / (kPoints * kPoints), g = n / kPoints % kPoints, b = n % kPoints;
    if (b > 0) attempt(x[n - 1]);
    if (g > 0) attempt(x[n - kPoints]);
    if (r > 0) attempt(x[n - kPoints * kPoints]);
    // Where the inks already cover every dot (a profile whose own
    // separation uses much cyan, magenta and yellow, on a kernel that lays
    // them beside black), more ink changes nothing and the steps find no
    // way back: start again from less.
    for (double share : {0.6, 0.3, 0.0}) {
      if (best <= 1.0) break;
      std::array<double, 4> y = x0;
      for (int ink = 0; ink < 3; ++ink) y[ink] *= share;
      attempt(y);
    }
  }

  // Closed loop through the real kernel where the estimate is not exact:
  // every node is printed and measured, and cyan, magenta and yellow are
  // corrected towards the target through the estimate's Jacobian, the
  // error smoothed with the neighbouring nodes' (a small patch's
  // measurement is noisy, the estimate's error varies slowly over the grid).
  // The combined kernels go without: their one diffused ink's share is
  // measured and lands on the matrix inks close to chance (the node print
  // test bounds the estimate's error), and the loop would add half again to
  // the calibration time for hardly a change.
  const int refinements = placement == NodePlacement::kIndependent ? t.p.refinements : 0;
  if (refinements > 0) {
    std::vector<size_t> which(solved);
    for (size_t n = 0; n < solved; ++n) which[n] = n;
    std::vector<std::array<double, 9>> jac(solved);
    for (size_t n = 0; n < solved; ++n) {
      double j[3][3];
      solver.Jacobian(x[n], solver.LabOf(x[n]), j);
      for (int k = 0; k < 3; ++k)
        for (int r = 0; r < 3; ++r) jac[n][k * 3 + r] = j[k][r];
    }
    std::vector<Vec3> residual(nodeCount), smooth(solved);
    std::vector<std::array<double, 4>> best = x;
    std::vector<double> bestError(solved, 1e9), scale(solved, 1.0);
    std::vector<Vec3> bestStep(solved);
    std::vector<Lab> now;
    for (int pass = 0; pass < refinements; ++pass) {
      std::vector<std::vector<uint8_t>> nodes(solved);
      for (size_t n = 0; n < solved; ++n) nodes[n] = ramps.Node(x[n]);
      std::string failure = MeasureNodes(t, nodes, which, t.p.patchSide, &now);
      if (!failure.empty()) return failure;
      for (size_t n = 0; n < solved; ++n) residual[n] = Minus(targets[n], now[n]);
      residual[nodeCount - 1] = {0, 0, 0};
      for (size_t i = 0; i < solved; ++i) {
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
      for (size_t i = 0; i < solved; ++i) {
        const Vec3 &r = residual[i];
        const double error = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        // A step that made the node worse is taken back and retried at
        // half the length.
        if (error < bestError[i]) {
          best[i] = x[i];
          bestError[i] = error;
          bestStep[i] = smooth[i];
          scale[i] = std::min(1.0, scale[i] * 1.3);
        } else {
          scale[i] *= 0.5;
        }
        if (pass + 1 == refinements) break;
        double j[3][3];
        for (int k = 0; k < 3; ++k)
          for (int ink = 0; ink < 3; ++ink) j[k][ink] = jac[i][k * 3 + ink];
        double trace = 0;
        for (int k = 0; k < 9; ++k) trace += jac[i][k] * jac[i][k];
        const Vec3 delta = Solve3(j, bestStep[i], 1e-2 * trace / 3 + 1e-9);
        x[i] = best[i];
        for (int ink = 0; ink < 3; ++ink) {
          const double limit = 0.1 * solver.Top(ink);
          x[i][ink] += std::clamp(scale[i] * delta[ink], -limit, limit);
        }
        solver.Limit(x[i]);
      }
    }
    x = best;
  }

  std::vector<uint8_t> table(nodeCount * inks, 0);
  for (size_t i = 0; i < solved; ++i) {
    std::vector<uint8_t> node = ramps.Node(x[i]);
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
       << "; black from grey " << p.blackStart << " along power " << p.blackShape << "; light inks "
       << p.lightDotPercent << " % dot, alone up to " << p.lightShare << ", gone at " << p.lightEnd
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
    const Method method =
        s.combined ? Method::kCombined : (s.matrix ? Method::kMatrix : Method::kDiffusion);
    slots.push_back({s.inks, s.lutId, method, s.resolution1, s.resolution2,
                     s.inks == 6 ? p.lightDotPercent : s.lightDotPercent, s.subMode});
  }
  // Targets and starting separations are the same for every resolution and
  // method: the profile's, with our black.
  const size_t nodeCount = size_t{kPoints} * kPoints * kPoints;
  std::vector<Lab> targets(nodeCount);
  std::vector<std::array<double, 4>> start(nodeCount);
  bool colour = inks != 1;
  if (colour) {
    auto work = [&](size_t first, size_t step) {
      for (size_t n = first; n < nodeCount; n += step) {
        Rgb8 c = NodeColour(points, n);
        const std::array<double, 3> srgb = {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0};
        std::array<double, 4> own = profile.Separate(srgb, p.perceptual);
        targets[n] = XyzToLab(profile.Colour(own));
        // Black: the black generation's, or the profile's own where that is
        // more (deep shadows, which the profile darkens with black within
        // its ink limit); both vary smoothly with the colour.
        std::array<double, 4> x = own;
        x[3] = std::max(own[3], BlackOf(p, srgb[0], srgb[1], srgb[2]));
        x = SolveAgainstProfile(profile, targets[n], x, p.totalInk);
        start[n] = x;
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
                                       : CalibrateColourTable(t, targets, start, &luts[i]);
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

}  // namespace vzt
