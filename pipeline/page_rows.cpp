#include "pipeline/page_rows.h"

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>

#include "pipeline/cpu_time.h"

namespace vzt {
namespace {

class StageTime {
 public:
  void Add(int64_t since) { nanoseconds_ += ThreadNanoseconds() - since; }
  double Seconds() const { return static_cast<double>(nanoseconds_.load()) * 1e-9; }

 private:
  std::atomic<int64_t> nanoseconds_{0};
};

// Preview rows written to the preview's file at once.
constexpr uint32_t kPreviewRowsAtOnce = 64;

// Dots set in `bytes` bytes of packed dots.
uint64_t CountDots(const uint8_t *dots, size_t bytes) {
  uint64_t count = 0;
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t word;
    std::memcpy(&word, dots + i, 8);
    count += std::popcount(word);
  }
  for (; i < bytes; ++i) count += std::popcount(dots[i]);
  return count;
}

// Rows on their way through the stages: the decoded pixels (R, G, B, or the
// four ink values of a CMYK page), then each row's planes one
// after the other, a spare byte after each so that a plane's last partial
// byte stays clear of the next one's first.
struct RowBatch {
  uint32_t index = 0, first = 0, count = 0;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> planes;
  std::vector<uint64_t> dots;    // per plane, in this batch
  PreviewPart preview;           // what the rows add to the simulated print
  uint32_t previewRowsDone = 0;  // the preview rows finished once it was added
};

// The first failure in row order: a batch's stages stop once a failure is
// known at it or before it, so that what the page reports is what a run of
// one row after the other would have met first.
class FirstFailure {
 public:
  void Record(uint32_t batch, std::string message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (batch >= batch_) return;
    batch_ = batch;
    message_ = std::move(message);
  }
  bool AtOrBefore(uint32_t batch) const { return batch_.load() <= batch; }
  bool Any() const { return batch_.load() != kNone; }
  std::string Message() {
    std::lock_guard<std::mutex> lock(mutex_);
    return message_;
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  std::mutex mutex_;
  std::atomic<uint32_t> batch_{kNone};
  std::string message_;
};

// The page jobs that halftone the batches. A job whose rows carry their
// error on has one, which takes the batches in row order. Otherwise each
// thread of the pool halftones its batches by a job of its own, started
// when the thread takes its first batch of the page: a thread runs one
// batch at a time, and its job's tables stay in its core's caches.
class PageJobs {
 public:
  explicit PageJobs(const PageRows &page)
      : page_(page),
        standAlone_(RowsStandAlone(*page.job)),
        ofThread_(static_cast<size_t>(tbb::this_task_arena::max_concurrency()), nullptr),
        unclaimedFirst_(page.firstJob) {}

  // Nullptr when a new job cannot start, with the reason in `status`.
  PageJob *OfThisThread(Status *status) {
    if (!standAlone_) return page_.firstJob;
    PageJob *&job = ofThread_[ThreadSlot()];
    if (job != nullptr) return job;
    // The caller's job goes to the first thread that asks (the caller's
    // thread may be outside the pool, with no index in it, until the rows
    // run).
    job = unclaimedFirst_.exchange(nullptr);
    if (job != nullptr) return job;
    auto started = std::make_unique<PageJob>();
    *status = started->Start(*page_.resources, *page_.job, page_.source->width, page_.format);
    if (!status->ok()) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    owned_.push_back(std::move(started));
    return job = owned_.back().get();
  }

 private:
  static size_t ThreadSlot() {
    return static_cast<size_t>(tbb::this_task_arena::current_thread_index());
  }

  const PageRows &page_;
  const bool standAlone_;
  std::vector<PageJob *> ofThread_;  // by the pool's thread index
  std::atomic<PageJob *> unclaimedFirst_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<PageJob>> owned_;
};

class RowStages {
 public:
  explicit RowStages(const PageRows &page)
      : page_(page),
        jobs_(page),
        width_(page.source->width),
        height_(page.source->height),
        planes_(page.firstJob->Planes()),
        planeBytes_(page.firstJob->PlaneRowBytes()),
        planeStride_(planeBytes_ + 1),
        pixelBytes_(static_cast<size_t>(width_) * PixelBytes(page.format)) {
    done_.dots.assign(planes_, 0);
  }

  PageRowsDone Run() {
    // Four batches for each thread the page counts on: the stages that take batches in row
    // order hold the batches after a slower one until it comes, and with
    // fewer the threads ran out of batches to halftone meanwhile (a quarter
    // of four cores idle on one page). The batches are made once; the last
    // stage that uses a batch's rows hands them on in row order (the one after
    // it uses none), so batch n may take slot n % slots.
    const unsigned pool = static_cast<unsigned>(tbb::this_task_arena::max_concurrency());
    const size_t slots =
        4 * static_cast<size_t>(page_.threads == 0 ? pool : std::min(page_.threads, pool));
    // Made side by side: they hold 7 MB on four threads, and clearing that
    // on one thread held the page's first rows for 3 ms.
    batches_.resize(slots);
    tbb::parallel_for(size_t{0}, slots, [&](size_t i) {
      RowBatch &batch = batches_[i];
      batch.pixels.resize(pixelBytes_ * kBatchRows);
      batch.planes.assign(planeStride_ * planes_ * kBatchRows, 0);
      batch.dots.assign(planes_, 0);
      if (page_.preview != nullptr) page_.preview->MakePart(kBatchRows, &batch.preview);
    });
    const tbb::filter_mode halftoning =
        RowsStandAlone(*page_.job) ? tbb::filter_mode::parallel : tbb::filter_mode::serial_in_order;
    // The page's own tasks only, while this thread waits for them: it
    // takes no other page meanwhile.
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_pipeline(
          slots,
          tbb::make_filter<void, RowBatch *>(
              tbb::filter_mode::serial_in_order,
              [&](tbb::flow_control &control) { return Decode(control); }) &
              tbb::make_filter<RowBatch *, RowBatch *>(
                  halftoning, [&](RowBatch *batch) { return Halftone(batch); }) &
              tbb::make_filter<RowBatch *, RowBatch *>(
                  tbb::filter_mode::parallel, [&](RowBatch *batch) { return Preview(batch); }) &
              tbb::make_filter<RowBatch *, RowBatch *>(
                  tbb::filter_mode::serial_in_order,
                  [&](RowBatch *batch) { return Write(batch); }) &
              tbb::make_filter<RowBatch *, RowBatch *>(
                  tbb::filter_mode::serial_in_order,
                  [&](RowBatch *batch) { return AddToPreview(batch); }) &
              tbb::make_filter<RowBatch *, RowBatch *>(
                  tbb::filter_mode::serial_in_order,
                  [&](RowBatch *batch) { return AskForPreviewRows(batch); }) &
              tbb::make_filter<RowBatch *, void>(tbb::filter_mode::parallel,
                                                 [&](RowBatch *batch) { WritePreview(batch); }));
    });
    done_.error = failure_.Message();
    done_.decodeSeconds = decode_.Seconds();
    done_.halftoneSeconds = halftone_.Seconds();
    done_.writeSeconds = write_.Seconds();
    done_.previewSeconds = preview_.Seconds();
    return std::move(done_);
  }

 private:
  uint8_t *PlaneOf(RowBatch &batch, uint32_t row, int k) const {
    return &batch.planes[(static_cast<size_t>(row) * planes_ + k) * planeStride_];
  }

  RowBatch *Decode(tbb::flow_control &control) {
    const uint32_t first = nextRow_;
    if (first >= height_ || failure_.Any()) {
      control.stop();
      return nullptr;
    }
    const int64_t started = ThreadNanoseconds();
    RowBatch &batch = batches_[nextBatch_ % batches_.size()];
    batch.index = nextBatch_++;
    batch.first = first;
    // A batch holds whole preview rows where it can, so that it finishes
    // them itself.
    batch.count = page_.preview != nullptr ? page_.preview->PartEnd(first, kBatchRows) - first
                                           : std::min(kBatchRows, height_ - first);
    nextRow_ += batch.count;
    for (uint32_t r = 0; r < batch.count; ++r) {
      uint8_t *row = &batch.pixels[r * pixelBytes_];
      if (!(cmyk_ ? page_.source->ReadRowXrgb(row) : page_.source->ReadRow(row))) {
        failure_.Record(batch.index, page_.source->error);  // names the file
        break;
      }
    }
    decode_.Add(started);
    return &batch;
  }

  RowBatch *Halftone(RowBatch *batch) {
    if (failure_.AtOrBefore(batch->index)) return batch;
    const int64_t started = ThreadNanoseconds();
    Status status;
    PageJob *job = jobs_.OfThisThread(&status);
    if (job == nullptr) {
      failure_.Record(batch->index, page_.label + ": " + status.message);
    } else {
      job->MoveToRow(batch->first);
      std::fill(batch->dots.begin(), batch->dots.end(), 0);
      for (uint32_t r = 0; r < batch->count; ++r) {
        status = job->Row(&batch->pixels[r * pixelBytes_], PlaneOf(*batch, r, 0), planeStride_);
        if (!status.ok()) {
          failure_.Record(batch->index, page_.label + ": " + status.message);
          break;
        }
        for (int k = 0; k < planes_; ++k)
          batch->dots[k] += CountDots(PlaneOf(*batch, r, k), planeBytes_);
      }
    }
    halftone_.Add(started);
    return batch;
  }

  // The batch's share of the simulated print, apart from the other batches.
  RowBatch *Preview(RowBatch *batch) {
    if (page_.preview == nullptr || failure_.AtOrBefore(batch->index)) return batch;
    const int64_t started = ThreadNanoseconds();
    page_.preview->StartPart(batch->first, &batch->preview);
    for (uint32_t r = 0; r < batch->count; ++r) {
      page_.preview->AddRowToPart(PlaneOf(*batch, r, 0), planeStride_, &batch->preview);
    }
    preview_.Add(started);
    return batch;
  }

  // The planes' rows into their files, in row order.
  RowBatch *Write(RowBatch *batch) {
    if (failure_.AtOrBefore(batch->index)) return batch;
    const int64_t started = ThreadNanoseconds();
    std::string error;
    for (uint32_t r = 0; r < batch->count && error.empty(); ++r) {
      for (int k = 0; k < planes_; ++k) {
        if (!(*page_.writers)[k].WriteRow(PlaneOf(*batch, r, k), &error)) {
          failure_.Record(batch->index, error);  // names the file
          break;
        }
      }
    }
    if (error.empty()) {
      for (int k = 0; k < planes_; ++k) done_.dots[k] += batch->dots[k];
    }
    write_.Add(started);
    return batch;
  }

  // The batch's share into the simulated print, in row order.
  RowBatch *AddToPreview(RowBatch *batch) {
    if (page_.preview == nullptr || failure_.AtOrBefore(batch->index)) return batch;
    const int64_t started = ThreadNanoseconds();
    page_.preview->AddPart(&batch->preview);
    batch->previewRowsDone = page_.preview->RowsFinished();
    preview_.Add(started);
    return batch;
  }

  // The preview rows finished by the batch are asked for, many at a time:
  // the file's compression state then moves less often from one thread's
  // caches to another's. The page's last rows are asked for as they come,
  // so that little is left to compress once the page's rows are done.
  RowBatch *AskForPreviewRows(RowBatch *batch) {
    if (failure_.AtOrBefore(batch->index)) return batch;
    const uint32_t done = batch->previewRowsDone;
    if (page_.previewFile && done > previewRowsAsked_ &&
        (done >= previewRowsAsked_ + kPreviewRowsAtOnce ||
         done + kPreviewRowsAtOnce > page_.preview->previewHeight)) {
      previewRowsAsked_ = done;
      previewFile_.Ask(previewRowsAsked_, batch->index);
    }
    if (page_.progress != nullptr) page_.progress->AddDone(batch->count);
    return batch;
  }

  // The rows asked for into the preview's file, by one batch at a time,
  // beside the others: compressing them in a stage that takes the batches
  // in order held every batch behind it for a few milliseconds, and the
  // threads ran out of batches meanwhile. The batch's own rows are not
  // used: its slot may hold the next batch's already.
  void WritePreview(RowBatch *) {
    const int64_t started = ThreadNanoseconds();
    if (previewFile_.WriteAsked(page_.preview, &failure_)) preview_.Add(started);
  }

  // The preview rows asked for, and who writes them: whichever batch finds
  // rows asked for and nobody writing writes them, and goes on while more
  // are asked for.
  class PreviewFileRows {
   public:
    // The rows before `end` are finished; `batch` asked for them.
    void Ask(uint32_t end, uint32_t batch) {
      askedBy_.store(batch);
      asked_.store(end);
    }
    // True when this call wrote rows.
    bool WriteAsked(PrintPreview *preview, FirstFailure *failure) {
      bool wrote = false;
      while (asked_.load() > written_ && !writing_.exchange(true)) {
        const uint32_t end = asked_.load(), batch = askedBy_.load();
        std::string error;
        if (end > written_ && !preview->WriteRowsBefore(end, &error)) {
          failure->Record(batch, error);  // names the file; the batches after stop asking
          asked_.store(0);
        }
        written_ = std::max(written_, end);
        wrote = true;
        writing_.store(false);
      }
      return wrote;
    }

   private:
    std::atomic<uint32_t> asked_{0}, askedBy_{0};
    uint32_t written_ = 0;  // by whoever holds `writing_`
    std::atomic<bool> writing_{false};
  };

  const PageRows &page_;
  PageJobs jobs_;
  const uint32_t width_, height_;
  const int planes_;
  const size_t planeBytes_, planeStride_, pixelBytes_;
  const bool cmyk_ = page_.format == PixelFormat::kCmyk;
  std::vector<RowBatch> batches_;
  uint32_t nextBatch_ = 0, nextRow_ = 0;  // the decoding stage's alone
  uint32_t previewRowsAsked_ = 0;         // the preview file stage's alone
  FirstFailure failure_;
  StageTime decode_, halftone_, write_, preview_;
  PreviewFileRows previewFile_;
  PageRowsDone done_;
};

}  // namespace

PageRowsDone RunPageRows(const PageRows &page) {
  return RowStages(page).Run();
}

}  // namespace vzt
