#include "colour/calibrate.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "colour/default_resources.h"
#include "colour/node_print.h"
#include "colour/print_measure.h"

namespace vzt {
namespace {

constexpr int kGenerator = 7;  // bump when the procedure changes
constexpr int kPoints = 32;    // grid points per axis
constexpr size_t kNodeCount = size_t{kPoints} * kPoints * kPoints;
// Every node but white, the last one: the kernels print nothing there, so
// its inks stay zero.
constexpr size_t kSolvedNodes = kNodeCount - 1;

using Vec3 = std::array<double, 3>;
// Coverages of cyan, magenta, yellow and black (0..1), as the profile takes
// them.
using InkCoverage = std::array<double, 4>;
// Steps along the ramps of cyan, magenta, yellow and black (InkRamps): the
// terms the table's inks are solved in.
using RampSteps = std::array<double, 4>;
// How a colour moves with cyan, magenta and yellow: row k holds CIELAB
// component k, column i ink i.
using Jacobian = std::array<Vec3, 3>;

Vec3 Minus(const Lab &a, const Lab &b) {
  return {a.l - b.l, a.a - b.a, a.b - b.b};
}

double SquaredLength(const Vec3 &v) {
  return v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
}

// The damping of a Gauss-Newton step, `share` of the mean squared column of
// the Jacobian (a third of the trace of J^T J), and a little more so that a
// flat Jacobian still solves.
double DampingOf(const Jacobian &jacobian, double share) {
  double trace = 0;
  for (int k = 0; k < 3; ++k)
    for (int ink = 0; ink < 3; ++ink) trace += jacobian[k][ink] * jacobian[k][ink];
  return share * trace / 3 + 1e-9;
}

double Determinant(const double m[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Solves (J^T J + damping I) step = J^T residual; the damping keeps inks
// that hardly change the colour (cyan on yellow's shadow side) from jumping.
Vec3 DampedStep(const Jacobian &jacobian, const Vec3 &residual, double damping) {
  double normal[3][3], projected[3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      normal[i][j] = 0;
      for (int k = 0; k < 3; ++k) normal[i][j] += jacobian[k][i] * jacobian[k][j];
    }
    normal[i][i] += damping;
    projected[i] = 0;
    for (int k = 0; k < 3; ++k) projected[i] += jacobian[k][i] * residual[k];
  }
  // Cramer's rule: the system is small and well conditioned by the damping.
  const double determinant = Determinant(normal);
  Vec3 step = {0, 0, 0};
  if (std::fabs(determinant) < 1e-12) return step;
  for (int ink = 0; ink < 3; ++ink) {
    double replaced[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) replaced[i][j] = j == ink ? projected[i] : normal[i][j];
    step[ink] = Determinant(replaced) / determinant;
  }
  return step;
}

// The black generation: black from the grey component of an sRGB colour
// (0..1 each).
double BlackOfGrey(const CalibrationParameters &parameters, const std::array<double, 3> &srgb) {
  const double grey = 1 - std::max({srgb[0], srgb[1], srgb[2]});
  if (grey <= parameters.blackStart) return 0;
  return std::pow((grey - parameters.blackStart) / (1 - parameters.blackStart),
                  parameters.blackShape);
}

// Keeps c + m + y + k within the total ink limit by lowering c, m, y alike.
void LimitCoverage(InkCoverage &coverage, double totalInk) {
  for (int i = 0; i < 4; ++i) coverage[i] = std::clamp(coverage[i], 0.0, 1.0);
  const double colourInk = coverage[0] + coverage[1] + coverage[2];
  const double room = std::max(0.0, totalInk - coverage[3]);
  if (colourInk > room && colourInk > 0) {
    for (int i = 0; i < 3; ++i) coverage[i] *= room / colourInk;
  }
}

// How the profile's colour moves with cyan, magenta and yellow (CIELAB per
// unit of coverage), from `printed`, the colour of `coverage`.
Jacobian ProfileJacobian(const PrintProfile &profile, const InkCoverage &coverage,
                         const Lab &printed) {
  Jacobian jacobian;
  for (int ink = 0; ink < 3; ++ink) {
    InkCoverage moved = coverage;
    const double nudge = coverage[ink] < 0.95 ? 0.02 : -0.02;
    moved[ink] += nudge;
    const Vec3 change = Minus(XyzToLab(profile.Colour(moved)), printed);
    for (int k = 0; k < 3; ++k) jacobian[k][ink] = change[k] / nudge;
  }
  return jacobian;
}

// Cyan, magenta, yellow against the profile for a fixed black: a few damped
// Gauss-Newton steps from the profile's own separation.
InkCoverage SolveAgainstProfile(const PrintProfile &profile, const Lab &target,
                                InkCoverage coverage, double totalInk) {
  LimitCoverage(coverage, totalInk);
  for (int step = 0; step < 8; ++step) {
    const Lab printed = XyzToLab(profile.Colour(coverage));
    const Vec3 residual = Minus(target, printed);
    if (SquaredLength(residual) < 0.01) break;
    const Vec3 delta = DampedStep(ProfileJacobian(profile, coverage, printed), residual, 1.0);
    for (int ink = 0; ink < 3; ++ink) coverage[ink] += std::clamp(delta[ink], -0.3, 0.3);
    LimitCoverage(coverage, totalInk);
  }
  return coverage;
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

// The first position along a ramp whose distance from paper (`reach`, non-
// decreasing by sample) is `wanted`, between samples linearly; the ramp's
// end where it never gets that far.
double PositionOfReach(const std::vector<double> &reach, double wanted) {
  const int samples = static_cast<int>(reach.size());
  if (wanted <= reach[0]) return 0;
  for (int v = 1; v < samples; ++v) {
    if (reach[v] >= wanted) {
      const double span = reach[v] - reach[v - 1];
      return v - 1 + (span > 0 ? (wanted - reach[v - 1]) / span : 1.0);
    }
  }
  return samples - 1;
}

Linearisation Linearise(const std::vector<Lab> &ramp, const PrintProfile &profile, int channel) {
  const Lab paper = XyzToLab(profile.Colour({0, 0, 0, 0}));
  auto distanceFromPaper = [&](const Lab &lab) {
    return std::sqrt(SquaredLength(Minus(lab, paper)));
  };
  // The measured distance, made non-decreasing along the ramp.
  const int samples = static_cast<int>(ramp.size());
  std::vector<double> reach(samples);
  for (int v = 0; v < samples; ++v) {
    reach[v] = std::max(v ? reach[v - 1] : 0.0, distanceFromPaper(ramp[v]));
  }
  Linearisation linearisation;
  linearisation.positionOfCoverage.resize(Linearisation::kSteps + 1);
  for (int i = 0; i <= Linearisation::kSteps; ++i) {
    InkCoverage coverage = {0, 0, 0, 0};
    coverage[channel] = static_cast<double>(i) / Linearisation::kSteps;
    const double wanted = i == 0 ? 0 : distanceFromPaper(XyzToLab(profile.Colour(coverage)));
    linearisation.positionOfCoverage[i] = PositionOfReach(reach, wanted);
  }
  // Full coverage is the ink's full level, whatever the measurement's noise.
  linearisation.positionOfCoverage[Linearisation::kSteps] = samples - 1;
  return linearisation;
}

uint8_t Round8(double level) {
  return static_cast<uint8_t>(std::lround(std::clamp(level, 0.0, 255.0)));
}

// One look-up table to calibrate and the jobs it is measured with.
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
  const CalibrationParameters &parameters;
  const ResourceSet &base;  // the set the table is printed with
  Slot slot;
  std::vector<uint8_t> gridPoints;
};

JobOptions JobOptionsOf(const Slot &slot) {
  JobOptions options;
  options.inks = slot.inks;
  options.method = slot.method;
  options.resolution1 = slot.resolution1;
  options.resolution2 = slot.resolution2;
  options.subMode = slot.subMode;
  return options;
}

// A node's place in the grid; node n has its red index slowest.
struct GridIndex {
  int red, green, blue;
};

GridIndex GridIndexOf(size_t node) {
  return {static_cast<int>(node / (kPoints * kPoints)), static_cast<int>(node / kPoints % kPoints),
          static_cast<int>(node % kPoints)};
}

size_t NodeAt(int red, int green, int blue) {
  return (static_cast<size_t>(red) * kPoints + green) * kPoints + blue;
}

Rgb8 NodeColour(const std::vector<uint8_t> &gridPoints, size_t node) {
  const GridIndex index = GridIndexOf(node);
  return {gridPoints[index.red], gridPoints[index.green], gridPoints[index.blue]};
}

// The slot's look-up table holding `table` (node after node, the slot's
// inks each).
Bytes LutOf(const TableJob &job, const std::vector<uint8_t> &table) {
  return MakeLutResource(job.slot.inks, job.gridPoints, table, job.slot.lightDotPercent, 100);
}

// The base set with `table` in the slot's place.
ResourceSet SetPrinting(const TableJob &job, const std::vector<uint8_t> &table) {
  ResourceSet set = job.base;
  set.items[{ResourceKind::kLut, job.slot.lutId}] = LutOf(job, table);
  return set;
}

// Prints node ink vectors through a table holding exactly them (the other
// nodes empty) and measures them as CIELAB, on patches of `patchSide` dots.
std::string MeasureNodes(const TableJob &job, const std::vector<std::vector<uint8_t>> &nodeInks,
                         const std::vector<size_t> &nodes, int patchSide,
                         std::vector<Lab> *measured) {
  const int nodeSize = job.slot.inks;
  std::vector<uint8_t> table(kNodeCount * nodeSize, 0);
  std::vector<Rgb8> colours;
  colours.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    std::copy(nodeInks[i].begin(), nodeInks[i].end(), table.begin() + nodes[i] * nodeSize);
    colours.push_back(NodeColour(job.gridPoints, nodes[i]));
  }
  PatchLayout layout;
  layout.side = static_cast<uint32_t>(patchSide);
  layout.margin = static_cast<uint32_t>(std::max(1, patchSide / 6));
  layout.perRow = 4096 / layout.side;
  std::vector<Xyz> xyz;
  std::string failure = MeasurePatches(SetPrinting(job, table), JobOptionsOf(job.slot), job.profile,
                                       colours, layout, &xyz);
  if (!failure.empty()) return failure;
  measured->resize(xyz.size());
  for (size_t i = 0; i < xyz.size(); ++i) (*measured)[i] = XyzToLab(xyz[i]);
  return "";
}

constexpr int kPairSteps = 512;

// A light and dark pair's amounts at `step` (0 .. kPairSteps - 1) of its
// ramp: the light ink alone rising to `lightTop` over the first half, then
// the dark ink rising to 255 over the second while the light ink falls,
// gone when the dark ink reaches `lightEnd` of its level.
LightDarkAmounts PairAmounts(double lightTop, double lightEnd, double step) {
  const double half = kPairSteps / 2;
  if (step <= half - 1) return {0, lightTop * step / (half - 1)};
  const double handedOver = (step - (half - 1)) / half;
  return {255 * handedOver, lightTop * std::max(0.0, 1 - handedOver / lightEnd)};
}

// The ramps every ink is linearised on. A single ink: its 256 levels. A
// light and dark pair (six inks): a path of 512 steps through both levels,
// the light ink alone rising to lightShare of its full level, then handing
// over linearly to the dark ink.
struct InkRamps {
  int inks;
  double lightTop;  // light level where the hand-over starts
  double lightEnd;  // share of the dark ink's level where the light ink is gone

  int Steps(int ramp) const { return inks == 6 && ramp < 2 ? kPairSteps : 256; }

  // Sets the node amounts of ramp `ramp` (those of its profile channel) at a
  // step, fractional.
  void Amounts(int ramp, double step, double *amounts) const {
    const double onRamp = std::clamp(step, 0.0, Steps(ramp) - 1.0);
    if (inks == 4) {
      amounts[ramp] = onRamp;
      return;
    }
    if (ramp >= 2) {
      amounts[ramp + 2] = onRamp;  // yellow, black
      return;
    }
    const LightDarkAmounts pair = PairAmounts(lightTop, lightEnd, onRamp);
    amounts[2 * ramp] = pair.dark;
    amounts[2 * ramp + 1] = pair.light;
  }

  // The node amounts (up to six) of every ramp's step.
  void AmountsOf(const RampSteps &steps, double amounts[6]) const {
    std::fill(amounts, amounts + 6, 0.0);
    for (int ramp = 0; ramp < 4; ++ramp) Amounts(ramp, steps[ramp], amounts);
  }

  std::vector<uint8_t> NodeInks(const RampSteps &steps) const {
    double amounts[6];
    AmountsOf(steps, amounts);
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
      : print_(print), ramps_(ramps), lightDensity_(lightDensity), totalInk_(totalInk) {
    for (int ramp = 0; ramp < 4; ++ramp) lastStep_[ramp] = ramps.Steps(ramp) - 1;
  }

  Lab LabOf(const RampSteps &steps) const {
    double amounts[6];
    ramps_.AmountsOf(steps, amounts);
    return print_.ColourLab(amounts);
  }

  // Dark-ink equivalents: a light ink counts at its density.
  double InkOf(const RampSteps &steps) const {
    double amounts[6];
    ramps_.AmountsOf(steps, amounts);
    if (ramps_.inks == 4) return (amounts[0] + amounts[1] + amounts[2] + amounts[3]) / 255;
    return (amounts[0] + amounts[2] + amounts[4] + amounts[5] +
            lightDensity_ * (amounts[1] + amounts[3])) /
           255;
  }

  // Within the ramps and the total ink limit (cyan, magenta and yellow
  // lowered alike, by the largest share that fits, found by bisection).
  void Limit(RampSteps &steps) const {
    for (int ramp = 0; ramp < 4; ++ramp)
      steps[ramp] = std::clamp(steps[ramp], 0.0, lastStep_[ramp]);
    if (InkOf(steps) <= totalInk_) return;
    double fits = 0, tooMuch = 1;
    const RampSteps full = steps;
    for (int i = 0; i < 30; ++i) {
      const double share = 0.5 * (fits + tooMuch);
      RampSteps lowered = full;
      for (int ink = 0; ink < 3; ++ink) lowered[ink] *= share;
      (InkOf(lowered) <= totalInk_ ? fits : tooMuch) = share;
    }
    for (int ink = 0; ink < 3; ++ink) steps[ink] = full[ink] * fits;
  }

  // How the colour moves with cyan, magenta and yellow (CIELAB per step),
  // from `here`, the colour of `steps`.
  Jacobian JacobianAt(const RampSteps &steps, const Lab &here) const {
    Jacobian jacobian;
    for (int ink = 0; ink < 3; ++ink) {
      RampSteps moved = steps;
      const double nudge = steps[ink] + 1 <= lastStep_[ink] ? 1.0 : -1.0;
      moved[ink] += nudge;
      const Vec3 change = Minus(LabOf(moved), here);
      for (int k = 0; k < 3; ++k) jacobian[k][ink] = change[k] / nudge;
    }
    return jacobian;
  }

  // Cyan, magenta and yellow for a fixed black: damped Gauss-Newton steps
  // with a backtracking line search. `error`: the solution's dE00.
  RampSteps Solve(const Lab &target, RampSteps steps, double *error) const {
    Limit(steps);
    Lab printed = LabOf(steps);
    auto squaredError = [&](const Lab &lab) { return SquaredLength(Minus(target, lab)); };
    double squared = squaredError(printed);
    for (int iteration = 0; iteration < 24 && squared > 1e-4; ++iteration) {
      const Jacobian jacobian = JacobianAt(steps, printed);
      const Vec3 delta = DampedStep(jacobian, Minus(target, printed), DampingOf(jacobian, 1e-3));
      bool moved = false;
      for (double length = 1; length > 1.0 / 64; length *= 0.5) {
        RampSteps tried = steps;
        for (int ink = 0; ink < 3; ++ink) {
          tried[ink] +=
              std::clamp(length * delta[ink], -0.25 * lastStep_[ink], 0.25 * lastStep_[ink]);
        }
        Limit(tried);
        const Lab there = LabOf(tried);
        const double squaredThere = squaredError(there);
        if (squaredThere < squared) {
          steps = tried;
          printed = there;
          squared = squaredThere;
          moved = true;
          break;
        }
      }
      if (!moved) break;
    }
    *error = DeltaE00(printed, target);
    return steps;
  }

  double LastStep(int ramp) const { return lastStep_[ramp]; }

 private:
  const NodePrint &print_;
  const InkRamps &ramps_;
  double lightDensity_, totalInk_;
  double lastStep_[4];
};

// What the profile asks of every node: the same for every resolution and
// method.
struct NodeTargets {
  std::vector<Lab> colour;  // where the profile puts the node's sRGB colour
  // The profile's separation with our black, solved against the profile:
  // where the solve against the kernel's print starts.
  std::vector<InkCoverage> separation;
};

// Where a node should print: the profile's round trip of its colour, its a*
// and b* drawn towards the input's near the grey axis, fully on it and not
// at all from an input chroma of `neutralChroma` on.
Lab TargetOf(const Lab &roundTrip, const Lab &input, double neutralChroma) {
  Lab target = roundTrip;
  if (neutralChroma <= 0) return target;
  const double pull = std::clamp(1 - std::hypot(input.a, input.b) / neutralChroma, 0.0, 1.0);
  target.a += pull * (input.a - roundTrip.a);
  target.b += pull * (input.b - roundTrip.b);
  return target;
}

NodeTargets ProfileTargets(const PrintProfile &profile, const CalibrationParameters &parameters,
                           const std::vector<uint8_t> &gridPoints) {
  NodeTargets targets;
  targets.colour.resize(kNodeCount);
  targets.separation.resize(kNodeCount);
  auto work = [&](size_t first, size_t stride) {
    for (size_t n = first; n < kNodeCount; n += stride) {
      const Rgb8 c = NodeColour(gridPoints, n);
      const std::array<double, 3> srgb = {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0};
      const InkCoverage own =
          profile.Separate(srgb, parameters.intent, parameters.blackPointCompensation);
      targets.colour[n] =
          TargetOf(XyzToLab(profile.Colour(own)), SrgbToLab({1.0 * c[0], 1.0 * c[1], 1.0 * c[2]}),
                   parameters.neutralChroma);
      // Black: the black generation's, or the profile's own where that is
      // more (deep shadows, which the profile darkens with black within
      // its ink limit); both vary smoothly with the colour.
      InkCoverage start = own;
      start[3] = std::max(own[3], BlackOfGrey(parameters, srgb));
      targets.separation[n] =
          SolveAgainstProfile(profile, targets.colour[n], start, parameters.totalInk);
    }
  };
  std::thread helper(work, 1, 2);
  work(0, 2);
  helper.join();
  return targets;
}

// The inks the kernel diffuses rather than places by the matrix: every ink
// of the four-ink error diffusion, magenta of the combined kernels.
std::vector<int> DiffusedInks(NodePlacement placement) {
  if (placement == NodePlacement::kIndependent) return {0, 1, 2, 3};
  if (placement == NodePlacement::kCombined4) return {1};
  return {};
}

// Each diffused ink's share of the area at each amount, measured on its ramp
// through the kernel (from how far its luminance lies from paper to its
// solid's). Ramp r's amount v is printed on node 256 r + v.
std::string MeasureDiffusedShares(const TableJob &job, const std::vector<int> &diffused,
                                  const PrintModel &model, NodePrint *print) {
  if (diffused.empty()) return "";
  std::vector<std::vector<uint8_t>> nodeInks;
  std::vector<size_t> nodes;
  for (int ink : diffused) {
    for (int amount = 0; amount < 256; ++amount) {
      std::vector<uint8_t> inks(job.slot.inks, 0);
      inks[ink] = static_cast<uint8_t>(amount);
      nodeInks.push_back(inks);
      nodes.push_back(static_cast<size_t>(ink) * 256 + amount);
    }
  }
  std::vector<Lab> measured;
  std::string failure = MeasureNodes(job, nodeInks, nodes, 32, &measured);
  if (!failure.empty()) return failure;
  const double paper = model.Colour(0).y;
  for (size_t i = 0; i < diffused.size(); ++i) {
    const int ink = diffused[i];
    const double solid = model.Colour(1u << ink).y;
    std::vector<double> share(256);
    for (int amount = 0; amount < 256; ++amount) {
      const double y = LabToXyz(measured[i * 256 + amount]).y;
      // The dots' own share, before the printer's response spreads them.
      const double printed = std::clamp((paper - y) / (paper - solid), 0.0, 1.0);
      share[amount] = amount == 0 ? 0 : job.profile.inkResponse().ShareOf(ink, printed);
      if (amount > 0) share[amount] = std::max(share[amount], share[amount - 1]);
    }
    share[255] = std::max(share[255], 1.0);
    print->SetShares(ink, share);
  }
  return "";
}

// Each channel's ramp as the kernel prints it (by the estimate), linearised
// to the profile: where the solve starts from the profile's own separation.
std::array<Linearisation, 4> LineariseRamps(const NodeSolver &solver, const InkRamps &ramps,
                                            const PrintProfile &profile) {
  std::array<Linearisation, 4> linearisations;
  for (int channel = 0; channel < 4; ++channel) {
    std::vector<Lab> ramp(ramps.Steps(channel));
    for (int step = 0; step < ramps.Steps(channel); ++step) {
      RampSteps steps = {0, 0, 0, 0};
      steps[channel] = step;
      ramp[step] = solver.LabOf(steps);
    }
    linearisations[channel] = Linearise(ramp, profile, channel);
  }
  return linearisations;
}

// One node solved against the print estimate: from the profile's separation
// (`fromProfile`, whose black every attempt keeps) and from the solutions of
// the neighbours already solved, the one nearest the target wins (which
// keeps the inks smooth over the grid where the kernel's placement gives
// more than one way to a colour).
RampSteps SolveNode(const NodeSolver &solver, const Lab &target, const RampSteps &fromProfile,
                    const std::vector<RampSteps> &solution, size_t node) {
  RampSteps best = {0, 0, 0, 0};
  double bestError = 1e18;
  auto attempt = [&](RampSteps start) {
    start[3] = fromProfile[3];
    double error;
    const RampSteps solved = solver.Solve(target, start, &error);
    if (error < bestError) {
      bestError = error;
      best = solved;
    }
  };
  attempt(fromProfile);
  const GridIndex index = GridIndexOf(node);
  if (index.blue > 0) attempt(solution[node - 1]);
  if (index.green > 0) attempt(solution[node - kPoints]);
  if (index.red > 0) attempt(solution[node - kPoints * kPoints]);
  // Where the inks already cover every dot (a profile whose own separation
  // uses much cyan, magenta and yellow, on a kernel that lays them beside
  // black), more ink changes nothing and the steps find no way back: start
  // again from less, until one comes within 1 dE00.
  for (double share : {0.6, 0.3, 0.0}) {
    if (bestError <= 1.0) break;
    RampSteps start = fromProfile;
    for (int ink = 0; ink < 3; ++ink) start[ink] *= share;
    attempt(start);
  }
  return best;
}

// Every node but white solved against the print estimate, in grid order.
std::vector<RampSteps> SolveNodes(const NodeSolver &solver,
                                  const std::array<Linearisation, 4> &linearisations,
                                  const NodeTargets &targets) {
  std::vector<RampSteps> solution(kSolvedNodes);
  for (size_t node = 0; node < kSolvedNodes; ++node) {
    RampSteps fromProfile;
    for (int channel = 0; channel < 4; ++channel) {
      fromProfile[channel] = linearisations[channel].Position(targets.separation[node][channel]);
    }
    solution[node] = SolveNode(solver, targets.colour[node], fromProfile, solution, node);
  }
  return solution;
}

// A node's mean residual over its neighbourhood (the 3 x 3 x 3 nodes around
// it within the grid, white left out), each axis weighing the node's own
// layer twice.
Vec3 SmoothedResidual(const std::vector<Vec3> &residual, size_t node) {
  const GridIndex at = GridIndexOf(node);
  Vec3 sum = {0, 0, 0};
  double weight = 0;
  for (int dr = -1; dr <= 1; ++dr) {
    for (int dg = -1; dg <= 1; ++dg) {
      for (int db = -1; db <= 1; ++db) {
        const int red = at.red + dr, green = at.green + dg, blue = at.blue + db;
        if (std::min({red, green, blue}) < 0 || std::max({red, green, blue}) >= kPoints) continue;
        const size_t neighbour = NodeAt(red, green, blue);
        if (neighbour == kNodeCount - 1) continue;
        const double w = (dr == 0 ? 2 : 1) * (dg == 0 ? 2 : 1) * (db == 0 ? 2 : 1);
        for (int k = 0; k < 3; ++k) sum[k] += w * residual[neighbour][k];
        weight += w;
      }
    }
  }
  Vec3 smoothed;
  for (int k = 0; k < 3; ++k) smoothed[k] = sum[k] / weight;
  return smoothed;
}

// One node's course through the closed loop.
struct NodeRefinement {
  Jacobian jacobian;  // the estimate's, at the solution the loop starts from
  RampSteps best;     // the inks measured nearest the target so far
  double bestError = 1e9;
  Vec3 residualAtBest = {0, 0, 0};  // smoothed
  double scale = 1.0;               // of the next step

  // A step that made the node worse is taken back and retried at half the
  // length.
  void Record(const RampSteps &printed, double error, const Vec3 &smoothedResidual) {
    if (error < bestError) {
      best = printed;
      bestError = error;
      residualAtBest = smoothedResidual;
      scale = std::min(1.0, scale * 1.3);
    } else {
      scale *= 0.5;
    }
  }

  // The next inks to print: from the best, towards the target through the
  // estimate's Jacobian, each ink by a tenth of its ramp at most.
  RampSteps NextStep(const NodeSolver &solver) const {
    const Vec3 delta = DampedStep(jacobian, residualAtBest, DampingOf(jacobian, 1e-2));
    RampSteps next = best;
    for (int ink = 0; ink < 3; ++ink) {
      const double limit = 0.1 * solver.LastStep(ink);
      next[ink] += std::clamp(scale * delta[ink], -limit, limit);
    }
    solver.Limit(next);
    return next;
  }
};

// The closed loop through the real kernel where the estimate is not exact:
// every node is printed and measured, and cyan, magenta and yellow are
// corrected towards the target through the estimate's Jacobian, the error
// smoothed with the neighbouring nodes' (a small patch's measurement is
// noisy, the estimate's error varies slowly over the grid), `passes` times.
std::string RefineThroughKernel(const TableJob &job, const NodeSolver &solver,
                                const InkRamps &ramps, const std::vector<Lab> &targets, int passes,
                                std::vector<RampSteps> *solution) {
  if (passes <= 0) return "";
  std::vector<RampSteps> &printed = *solution;
  std::vector<size_t> nodes(kSolvedNodes);
  std::vector<NodeRefinement> refinement(kSolvedNodes);
  for (size_t n = 0; n < kSolvedNodes; ++n) {
    nodes[n] = n;
    refinement[n].jacobian = solver.JacobianAt(printed[n], solver.LabOf(printed[n]));
    refinement[n].best = printed[n];
  }
  std::vector<Vec3> residual(kSolvedNodes);
  std::vector<Lab> measured;
  for (int pass = 0; pass < passes; ++pass) {
    std::vector<std::vector<uint8_t>> nodeInks(kSolvedNodes);
    for (size_t n = 0; n < kSolvedNodes; ++n) nodeInks[n] = ramps.NodeInks(printed[n]);
    std::string failure = MeasureNodes(job, nodeInks, nodes, job.parameters.patchSide, &measured);
    if (!failure.empty()) return failure;
    for (size_t n = 0; n < kSolvedNodes; ++n) residual[n] = Minus(targets[n], measured[n]);
    for (size_t n = 0; n < kSolvedNodes; ++n) {
      refinement[n].Record(printed[n], std::sqrt(SquaredLength(residual[n])),
                           SmoothedResidual(residual, n));
    }
    // The last pass's measurements only choose each node's best; no step
    // follows them.
    if (pass + 1 == passes) break;
    for (size_t n = 0; n < kSolvedNodes; ++n) printed[n] = refinement[n].NextStep(solver);
  }
  for (size_t n = 0; n < kSolvedNodes; ++n) printed[n] = refinement[n].best;
  return "";
}

std::vector<uint8_t> TableOf(const InkRamps &ramps, const std::vector<RampSteps> &solution) {
  std::vector<uint8_t> table(kNodeCount * ramps.inks, 0);
  for (size_t n = 0; n < kSolvedNodes; ++n) {
    const std::vector<uint8_t> node = ramps.NodeInks(solution[n]);
    std::copy(node.begin(), node.end(), table.begin() + n * ramps.inks);
  }
  return table;
}

std::string CalibrateColourTable(const TableJob &job, const NodeTargets &targets, Bytes *lut) {
  const int inks = job.slot.inks;
  const InkRamps ramps{inks, 255 * job.parameters.lightShare, job.parameters.lightEnd};
  const double lightDensity = LightDensity(inks, job.slot.lightDotPercent, 100);
  const PrintModel model(job.profile, inks, lightDensity);
  const NodePlacement placement = PlacementOf(job.slot);
  NodePrint print(placement, inks, MatrixCells(job.base), job.slot.lightDotPercent, model);
  std::string failure = MeasureDiffusedShares(job, DiffusedInks(placement), model, &print);
  if (!failure.empty()) return failure;

  const NodeSolver solver(print, ramps, lightDensity, job.parameters.totalInk);
  std::vector<RampSteps> solution =
      SolveNodes(solver, LineariseRamps(solver, ramps, job.profile), targets);

  // Only the four-ink error diffusion goes through the closed loop: the
  // estimate does not know how its inks overlap. The combined kernels'
  // one diffused ink's share is measured and lands on the matrix inks close
  // to chance (the node print test bounds the estimate's error), and the
  // loop would add half again to the calibration time for hardly a change.
  if (placement == NodePlacement::kIndependent) {
    failure = RefineThroughKernel(job, solver, ramps, targets.colour, job.parameters.refinements,
                                  &solution);
    if (!failure.empty()) return failure;
  }
  *lut = LutOf(job, TableOf(ramps, solution));
  return "";
}

// The one ink's luminance at each level (0..255), made non-increasing,
// measured through a table that prints level 255 - grey.
std::string MeasureGreyRamp(const TableJob &job, std::vector<double> *luminance) {
  std::vector<uint8_t> table(kNodeCount);
  for (size_t n = 0; n < kNodeCount; ++n) {
    const Rgb8 c = NodeColour(job.gridPoints, n);
    table[n] = static_cast<uint8_t>(255 - GreyOfSrgb(c[0], c[1], c[2]));
  }
  std::vector<Rgb8> greys(256);
  for (int v = 0; v < 256; ++v) {
    greys[v] = {static_cast<uint8_t>(255 - v), static_cast<uint8_t>(255 - v),
                static_cast<uint8_t>(255 - v)};
  }
  // Patches of whole matrix tiles (128 dots, the widest default tile), so
  // that the matrix method prints each level over the same cells, and large
  // enough that error diffusion's mean is steady to a tenth of a level.
  PatchLayout layout;
  layout.side = 128;
  layout.margin = 16;
  layout.perRow = 16;
  std::vector<Xyz> ramp;
  std::string failure = MeasurePatches(SetPrinting(job, table), JobOptionsOf(job.slot), job.profile,
                                       greys, layout, &ramp);
  if (!failure.empty()) return failure;
  luminance->resize(256);
  std::vector<double> &y = *luminance;
  for (int v = 0; v < 256; ++v) y[v] = std::min(v ? y[v - 1] : 1.0, ramp[v].y);
  return "";
}

// The level (fractional) that prints an sRGB grey as the grey's luminance,
// black point compensated: input black prints as the darkest the ink
// prints. White paper is white: no ink at all.
double LevelOfGrey(const std::vector<double> &luminance, uint8_t grey) {
  if (grey == 255) return 0.0;
  const double paper = luminance[0], darkest = luminance[255];
  const double wanted =
      darkest + (paper - darkest) * SrgbToXyz({1.0 * grey, 1.0 * grey, 1.0 * grey}).y;
  if (wanted >= luminance[0]) return 0.0;
  for (int v = 1; v < 256; ++v) {
    if (luminance[v] <= wanted) {
      const double span = luminance[v - 1] - luminance[v];
      return v - 1 + (span > 0 ? (luminance[v - 1] - wanted) / span : 1.0);
    }
  }
  return 255.0;
}

std::string CalibrateGreyTable(const TableJob &job, Bytes *lut) {
  std::vector<double> luminance;
  std::string failure = MeasureGreyRamp(job, &luminance);
  if (!failure.empty()) return failure;
  double levelOfGrey[256];
  for (int grey = 0; grey < 256; ++grey) {
    levelOfGrey[grey] = LevelOfGrey(luminance, static_cast<uint8_t>(grey));
  }
  std::vector<uint8_t> table(kNodeCount);
  for (size_t n = 0; n < kNodeCount; ++n) {
    const Rgb8 c = NodeColour(job.gridPoints, n);
    table[n] = Round8(levelOfGrey[GreyOfSrgb(c[0], c[1], c[2])]);
  }
  *lut = LutOf(job, table);
  return "";
}

// The default set's table slots with `inks` (0: all), six-ink tables at the
// parameters' light dot percentage.
std::vector<Slot> SlotsToCalibrate(int inks, const CalibrationParameters &parameters) {
  std::vector<Slot> slots;
  for (const DefaultLutSlot &s : DefaultLutSlots()) {
    if (inks != 0 && s.inks != inks) continue;
    const Method method =
        s.combined ? Method::kCombined : (s.matrix ? Method::kMatrix : Method::kDiffusion);
    slots.push_back({s.inks, s.lutId, method, s.resolution1, s.resolution2,
                     s.inks == 6 ? parameters.lightDotPercent : s.lightDotPercent, s.subMode});
  }
  return slots;
}

// The intent as the tables' key has always named it: the default,
// relative colorimetric, with black point compensation, perceptual
// without.
std::string IntentText(const CalibrationParameters &parameters) {
  const bool usual =
      parameters.blackPointCompensation == (parameters.intent == RenderingIntent::kRelative);
  std::string text = parameters.intent == RenderingIntent::kRelative
                         ? "relative colorimetric"
                         : IntentName(parameters.intent);
  if (usual) return parameters.blackPointCompensation ? text + " + black point compensation" : text;
  return text + (parameters.blackPointCompensation ? " + black point compensation"
                                                   : " without black point compensation");
}

}  // namespace

LightDarkAmounts SixInkRampAmounts(const CalibrationParameters &parameters, double position) {
  return PairAmounts(255 * parameters.lightShare, parameters.lightEnd,
                     std::clamp(position, 0.0, 1.0) * (kPairSteps - 1));
}

double SixInkLightPosition() {
  return (kPairSteps / 2 - 1.0) / (kPairSteps - 1);
}

std::string DescribeParameters(const CalibrationParameters &parameters) {
  std::ostringstream text;
  text << "generator " << kGenerator << "; intent " << IntentText(parameters)
       << "; black from grey " << parameters.blackStart << " along power " << parameters.blackShape
       << "; greys neutral within input C* " << parameters.neutralChroma << "; light inks "
       << parameters.lightDotPercent << " % dot, alone up to " << parameters.lightShare
       << ", gone at " << parameters.lightEnd << "; total ink " << parameters.totalInk << "; "
       << parameters.refinements << " refinements; patches " << parameters.patchSide;
  return text.str();
}

namespace {

// A whole number in [low, high] from `text`, else false.
bool WholeNumber(const std::string &text, long low, long high, long *value) {
  char *end = nullptr;
  errno = 0;
  *value = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && errno == 0 && *value >= low && *value <= high;
}

// The black curve's strength in percent: 100 is the power 1.5 of the
// default curve, more gives more black (a lower power).
constexpr double kBlackShapeAtFullStrength = 150;

}  // namespace

const std::vector<CalibrationOption> &CalibrationOptions() {
  static const std::vector<CalibrationOption> options = {
      {"--intent", "perceptual|relative|saturation",
       "how colours the printer cannot reach are brought in (default relative: relative "
       "colorimetric)"},
      {"--black-point-compensation", "on|off",
       "map the input's black to the darkest the printer prints (default on)"},
      {"--ink-limit", "PERCENT",
       "total of cyan, magenta, yellow and black, 100..400 (default 320)"},
      {"--black-start", "PERCENT", "grey component at which black ink starts, 0..95 (default 30)"},
      {"--black-strength", "PERCENT",
       "how fast black rises beyond its start, 25..400 (default 100; more: more black)"},
      {"--light-alone", "PERCENT",
       "six inks: the light ink's share of its full level before the dark ink comes in, "
       "10..100 (default 100)"},
      {"--light-end", "PERCENT",
       "six inks: the dark ink's share of its full level where the light ink is gone, "
       "10..100 (default 100)"},
  };
  return options;
}

std::string SetCalibrationOption(const std::string &name, const std::string &text,
                                 CalibrationParameters *parameters) {
  auto range = [&](long low, long high, long *value) {
    if (WholeNumber(text, low, high, value)) return std::string();
    return name + ": '" + text + "' is not a whole number in " + std::to_string(low) + ".." +
           std::to_string(high);
  };
  long value = 0;
  std::string failure;
  if (name == "--intent") {
    const RenderingIntent *intent = IntentNamed(text);
    if (intent == nullptr)
      return name + ": '" + text + "' is not perceptual, relative or saturation";
    parameters->intent = *intent;
  } else if (name == "--black-point-compensation") {
    if (text != "on" && text != "off") return name + ": '" + text + "' is not on or off";
    parameters->blackPointCompensation = text == "on";
  } else if (name == "--ink-limit") {
    if (failure = range(100, 400, &value); failure.empty()) parameters->totalInk = value / 100.0;
  } else if (name == "--black-start") {
    if (failure = range(0, 95, &value); failure.empty()) parameters->blackStart = value / 100.0;
  } else if (name == "--black-strength") {
    if (failure = range(25, 400, &value); failure.empty()) {
      parameters->blackShape = kBlackShapeAtFullStrength / value;
    }
  } else if (name == "--light-alone") {
    if (failure = range(10, 100, &value); failure.empty()) parameters->lightShare = value / 100.0;
  } else if (name == "--light-end") {
    if (failure = range(10, 100, &value); failure.empty()) parameters->lightEnd = value / 100.0;
  } else {
    return name + ": not a calibration option";
  }
  return failure;
}

namespace {

// The resolutions' ratio as the kernels take it: 1 (equal), 2 (horizontal
// twice the vertical), 3 (vertical twice the horizontal), 0 otherwise.
int RatioOf(int resolution1, int resolution2) {
  if (resolution1 == resolution2) return 1;
  if (resolution1 == 2 * resolution2) return 2;
  if (resolution2 == 2 * resolution1) return 3;
  return 0;
}

// Whether `slot` holds the table `job` prints with.
bool SlotOfJob(const Slot &slot, const JobOptions &job) {
  if (slot.inks != job.inks ||
      slot.method != (job.method == Method::kThreshold ? Method::kMatrix : job.method)) {
    return false;
  }
  const int ratio = RatioOf(job.resolution1, job.resolution2);
  if (RatioOf(slot.resolution1, slot.resolution2) != (ratio == 0 ? 1 : ratio)) return false;
  const bool sub1 =
      job.inks == 4 && job.method == Method::kDiffusion && job.subMode == 1 && ratio == 3;
  return (slot.subMode == 1) == sub1;
}

std::string CalibrateSlots(const PrintProfile &profile, const CalibrationParameters &parameters,
                           const std::vector<Slot> &slots, ResourceSet *set) {
  const std::vector<uint8_t> gridPoints = HalftoneGridPoints();
  if (gridPoints.size() != kPoints) return "the halftone grid does not have 32 points";
  NodeTargets targets;
  const bool colour =
      std::any_of(slots.begin(), slots.end(), [](const Slot &s) { return s.inks > 1; });
  if (colour) targets = ProfileTargets(profile, parameters, gridPoints);

  // Two tables at a time, each on its own thread.
  std::vector<std::string> failures(slots.size());
  std::vector<Bytes> luts(slots.size());
  auto calibrate = [&](size_t first) {
    for (size_t i = first; i < slots.size(); i += 2) {
      const TableJob job{profile, parameters, *set, slots[i], gridPoints};
      failures[i] = slots[i].inks == 1 ? CalibrateGreyTable(job, &luts[i])
                                       : CalibrateColourTable(job, targets, &luts[i]);
    }
  };
  std::thread helper(calibrate, 1);
  calibrate(0);
  helper.join();
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!failures[i].empty()) {
      return "calibrating look-up table " + std::to_string(slots[i].lutId) + ": " + failures[i];
    }
    set->items[{ResourceKind::kLut, slots[i].lutId}] = std::move(luts[i]);
  }
  return "";
}

}  // namespace

std::string CalibrateTables(const PrintProfile &profile, const CalibrationParameters &parameters,
                            int inks, ResourceSet *set) {
  return CalibrateSlots(profile, parameters, SlotsToCalibrate(inks, parameters), set);
}

std::string CalibrateTableOfJob(const PrintProfile &profile,
                                const CalibrationParameters &parameters, const JobOptions &job,
                                ResourceSet *set) {
  std::vector<Slot> slots;
  for (const Slot &slot : SlotsToCalibrate(job.inks, parameters)) {
    if (SlotOfJob(slot, job)) slots.push_back(slot);
  }
  if (slots.empty()) return "no look-up table of the default set serves this job";
  return CalibrateSlots(profile, parameters, slots, set);
}

}  // namespace vzt
