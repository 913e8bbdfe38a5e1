// The benchmark binary's main: runs every benchmark, then prints how our
// throughput compares with each peer measured in the same run.
//
// Benchmarks that have a peer are named "<family>/<implementation>/<case>",
// with "virudozi" as our implementation; every other implementation of the
// same family and case is a peer (e.g. "Translate/virudozi/random/17" and
// "Translate/lcms/random/17").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Throughput {
  std::string implementation;
  double itemsPerSecond;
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
      const std::string key = name.substr(0, first) + name.substr(second);
      byCase_[key].push_back({name.substr(first + 1, second - first - 1), rate->second.value});
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    bool header = false;
    for (const auto &[key, results] : byCase_) {
      const Throughput *ours = nullptr;
      for (const Throughput &t : results) {
        if (t.implementation == "virudozi") ours = &t;
      }
      if (ours == nullptr) continue;
      for (const Throughput &peer : results) {
        if (&peer == ours || peer.itemsPerSecond <= 0) continue;
        if (!header) {
          std::printf("\n%-36s %14s %14s %8s\n", "case", "virudozi M/s", "peer M/s", "ratio");
          header = true;
        }
        std::printf("%-36s %14.1f %14.1f %7.2fx  (vs %s)\n", key.c_str(),
                    ours->itemsPerSecond / 1e6, peer.itemsPerSecond / 1e6,
                    ours->itemsPerSecond / peer.itemsPerSecond, peer.implementation.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::vector<Throughput>> byCase_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
