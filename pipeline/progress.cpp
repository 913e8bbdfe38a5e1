/*
 * Draws a progress bar on stderr from a thread of its own, which wakes about every 250 ms and
 * reads two atomic counters. The constructor starts that thread only when enabled and on a
 * terminal. Stopping wakes the thread, joins it and erases the line.
 */
#include "pipeline/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace vzt {

Progress::Progress(bool enabled) : enabled_(enabled && isatty(STDERR_FILENO)) {
  if (enabled_) thread_ = std::thread([this] { Run(); });
}

Progress::~Progress() {
  Stop();
}

void Progress::Stop() {
  // Nothing to join if no thread was started or an earlier call joined it, so the destructor may
  // follow an explicit Stop.
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}

void Progress::Run() {
  auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  // The first half second stays quiet: short jobs need no bar.
  while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping_; })) {
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds >= 0.5) Draw(seconds);
  }
}

void Progress::Draw(double seconds) {
  uint64_t total = total_, done = done_;
  if (total == 0) return;
  constexpr int kWidth = 30;
  // With 15 of 60 rows done, 15 * 30 / 60 fills 7 cells.
  int filled = static_cast<int>(done * kWidth / total);
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = '\0';
  double rate = done / seconds;
  double left = rate > 0 ? (total - done) / rate : 0;
  std::fprintf(stderr, "\r\033[K[%s] %llu/%llu rows  %.0f rows/s  %d:%02d left", bar,
               static_cast<unsigned long long>(done), static_cast<unsigned long long>(total), rate,
               static_cast<int>(left) / 60, static_cast<int>(left) % 60);
  std::fflush(stderr);
}

}  // namespace vzt
