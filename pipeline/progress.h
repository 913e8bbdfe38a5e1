// A progress bar on stderr (rows, rate, time left) while pages are
// halftoned; drawn only when stderr is a terminal.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vzt {

class Progress {
 public:
  explicit Progress(bool enabled);
  ~Progress();
  void AddTotal(uint64_t rows) { total_ += rows; }
  void AddDone(uint64_t rows) { done_ += rows; }
  void Stop();

 private:
  void Run();
  void Draw(double seconds);
  bool enabled_;
  std::atomic<uint64_t> total_{0}, done_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vzt
