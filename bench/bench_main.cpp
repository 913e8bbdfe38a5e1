// The benchmark binary's main: runs every benchmark, then prints how our
// throughput compares with each peer measured in the same run.
//
// Benchmarks that have a peer are named "<family>/<implementation>/<case>",
// with "virudozi" as our implementation; every other implementation of the
// same family and case is a peer (e.g. "Translate/virudozi/random/17" and
// "Translate/lcms/random/17").
//
// VIRUDOZI_BENCH_BASELINE=1 measures the kernels' baseline forms, as on a
// processor without AVX2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "halftone/cpu_features.h"

namespace {

// The rates of one implementation on one case, one per repetition.
struct Throughput {
  double total = 0;
  int runs = 0;
  double Mean() const { return runs == 0 ? 0 : total / runs; }
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      auto rate = run.counters.find("items_per_second");
      if (rate == run.counters.end()) continue;
      const std::string name = run.benchmark_name();
      const size_t first = name.find('/');
      const size_t second = first == std::string::npos ? first : name.find('/', first + 1);
      if (second == std::string::npos) continue;
      // Repetitions carry a "/repeats:N" suffix; they are averaged.
      std::string rest = name.substr(second);
      if (const size_t repeats = rest.find("/repeats:"); repeats != std::string::npos) {
        rest.resize(repeats);
      }
      Throughput &t =
          byCase_[name.substr(0, first) + rest][name.substr(first + 1, second - first - 1)];
      t.total += rate->second.value;
      ++t.runs;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    bool header = false;
    for (const auto &[key, results] : byCase_) {
      const auto ours = results.find("virudozi");
      if (ours == results.end()) continue;
      const double rate = ours->second.Mean();
      for (const auto &[implementation, peer] : results) {
        if (implementation == "virudozi" || peer.Mean() <= 0) continue;
        if (!header) {
          std::printf("\n%-36s %14s %14s %8s\n", "case", "virudozi M/s", "peer M/s", "ratio");
          header = true;
        }
        std::printf("%-36s %14.1f %14.1f %7.2fx  (vs %s)\n", key.c_str(), rate / 1e6,
                    peer.Mean() / 1e6, rate / peer.Mean(), implementation.c_str());
      }
    }
  }

 private:
  // By case, then by implementation.
  std::map<std::string, std::map<std::string, Throughput>> byCase_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (const char *baseline = std::getenv("VIRUDOZI_BENCH_BASELINE");
      baseline != nullptr && std::string(baseline) == "1") {
    vz::AllowAvx2(false);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
