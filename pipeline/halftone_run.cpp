/*
 * Turns a list of inputs into finished pages: it picks a folder for each input, lists the paths
 * the run may write so that a clash with an input can be found, halftones the inputs inside a TBB
 * arena and works out which older files were not rewritten. EarlierOutputs has to be called before
 * HalftoneInputs, because afterwards old and new files look alike; Leftovers then subtracts the
 * reports' files from that set. Both put paths through Normal, so equal files compare as equal
 * strings. The arenas outlast the calls, held by ThePools() until EndThreads drops them.
 */
#include "pipeline/halftone_run.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "files/atomic_file.h"

namespace vzt {
namespace {

// Works on the text alone, without touching the disk: "out/./page-1/../a" becomes "out/a".
// Symbolic links are not resolved.
std::string Normal(const std::string &path) {
  return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace

std::vector<std::string> PageFolders(const std::vector<std::string> &inputs,
                                     const std::string &root) {
  if (inputs.size() == 1) return {root};
  std::vector<std::string> folders;
  std::set<std::string> used;
  for (const std::string &input : inputs) {
    std::string stem = IsStandardStream(input)
                           ? "stdin"
                           : SafeFileName(std::filesystem::path(input).stem().string(), "page");
    std::string name = stem;
    // Counts up until the name is free, also against names that were numbered before: stems x, x
    // and x-2 give x, x-2 and x-2-2.
    for (int n = 2; used.count(name); ++n) name = stem + "-" + std::to_string(n);
    used.insert(name);
    folders.push_back((std::filesystem::path(root) / name).string());
  }
  return folders;
}

std::vector<std::string> PlannedFiles(const std::vector<std::string> &inputs,
                                      const std::vector<std::string> &folders, int inks,
                                      PlaneFormat format) {
  namespace fs = std::filesystem;
  std::vector<std::string> pageFiles;
  for (const std::string &name : PlaneInkNames(inks)) {
    pageFiles.push_back(PlaneFileName(name, format));
  }
  pageFiles.push_back("preview.png");
  std::vector<std::string> planned;
  for (size_t i = 0; i < folders.size(); ++i) {
    std::vector<fs::path> places = {fs::path(folders[i])};
    // Only page folders that exist are looked for: one still to be made cannot hold an input yet.
    // A missing output folder sets `error`, and the loop ends before its first step.
    if (i < inputs.size() && MayHoldPages(inputs[i])) {
      std::error_code error;
      for (fs::directory_iterator it(folders[i], error), end; !error && it != end;
           it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Takes "page-12" but neither "page-" (no digit after the dash) nor "page-1a".
        if (name.size() > 5 && name.rfind("page-", 0) == 0 &&
            name.find_first_not_of("0123456789", 5) == std::string::npos) {
          places.push_back(it->path());
        }
      }
    }
    for (const fs::path &place : places) {
      for (const std::string &name : pageFiles) planned.push_back((place / name).string());
    }
  }
  return planned;
}

std::optional<OutputIsInput> FindOutputThatIsAnInput(const std::vector<std::string> &inputs,
                                                     const std::vector<std::string> &outputs) {
  // The pointers refer to the strings of `inputs`, which outlive this list, so no path is copied
  // until a match is returned.
  std::vector<std::pair<FileId, const std::string *>> ids;
  for (const std::string &input : inputs) {
    FileId id;
    if (IdentifyFile(input, &id)) ids.emplace_back(id, &input);
  }
  for (const std::string &output : outputs) {
    FileId id;
    // An output that cannot be identified, such as one not written yet, has no identity to compare
    // and is passed over.
    if (IsStandardStream(output) || !IdentifyFile(output, &id)) continue;
    for (const auto &[inputId, input] : ids) {
      if (inputId == id) return OutputIsInput{output, *input};
    }
  }
  return std::nullopt;
}

void CleanUpAbandonedRuns(const std::string &dir) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::is_directory(dir, error)) return;
  CleanUpAbandonedStagings(dir);
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    // The link test is needed because is_directory follows links: without it, the clean-up could
    // reach folders outside `dir`.
    if (!name.empty() && name[0] != '.' && !it->is_symlink(ignored) && it->is_directory(ignored)) {
      CleanUpAbandonedStagings(it->path().string());
    }
  }
}

std::set<std::string> EarlierOutputs(const std::string &dir) {
  namespace fs = std::filesystem;
  std::set<std::string> names = {"preview.png"};
  for (const std::string &name : EveryPlaneFileName()) names.insert(name);
  std::set<std::string> found;
  // The lambda gets itself as `self`, since a lambda held in an auto variable cannot name itself
  // in its own body. `deeper` is true for `dir` alone, so the scan stops one level down.
  auto scan = [&](const fs::path &folder, bool deeper, auto &&self) -> void {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const fs::directory_entry &entry = *it;
      const std::string name = entry.path().filename().string();
      if (name.empty() || name[0] == '.') continue;
      std::error_code ignored;
      if (entry.is_symlink(ignored)) continue;
      if (entry.is_regular_file(ignored) && names.count(name)) {
        found.insert(Normal(entry.path().string()));
      } else if (deeper && entry.is_directory(ignored)) {
        self(entry.path(), false, self);
      }
    }
  };
  scan(fs::path(dir), true, scan);
  return found;
}

namespace {

// The pools by their thread count, made when first asked for.
struct Pools {
  std::mutex mutex;
  std::map<unsigned, std::unique_ptr<tbb::task_arena>> byCount;
};
Pools &ThePools() {
  static Pools pools;
  return pools;
}

}  // namespace

unsigned OnThreads(unsigned threads, const std::function<void()> &work) {
  const unsigned cores = static_cast<unsigned>(std::max(1, tbb::info::default_concurrency()));
  // On 8 cores, requests for 0, 8 and 20 threads all give 8 and so share one arena; a request for
  // 3 gets another.
  const unsigned count = threads == 0 ? cores : std::min(threads, cores);
  Pools &pools = ThePools();
  tbb::task_arena *pool;
  {
    std::lock_guard<std::mutex> lock(pools.mutex);
    std::unique_ptr<tbb::task_arena> &slot = pools.byCount[count];
    if (!slot) slot = std::make_unique<tbb::task_arena>(static_cast<int>(count));
    pool = slot.get();
  }
  // Blocks until `work` has returned, so `work` may refer to the caller's locals.
  pool->execute(work);
  return count;
}

bool EndThreads() {
  // The handle is taken before the arenas are dropped, and they are dropped before finalize: an
  // arena still alive keeps the scheduler in use, and finalize would then answer false.
  tbb::task_scheduler_handle threads{tbb::attach{}};
  {
    Pools &pools = ThePools();
    std::lock_guard<std::mutex> lock(pools.mutex);
    pools.byCount.clear();
  }
  return tbb::finalize(threads, std::nothrow);
}

unsigned PageThreadsOf(size_t pages) {
  const size_t pool = static_cast<size_t>(tbb::this_task_arena::max_concurrency());
  // With 15 threads, 4 pages get 3 each and 16 pages get 1 each. The clamp also keeps 0 pages from
  // dividing by zero: they count as one page, which gets all 15.
  return static_cast<unsigned>(std::max<size_t>(1, pool / std::clamp<size_t>(pages, 1, pool)));
}

HalftoneRun HalftoneInputs(const std::vector<std::string> &inputs,
                           const std::vector<std::string> &folders, const PageOptions &options,
                           const ResourceSet &resources, unsigned threads, Progress *progress) {
  // One slot for each input, made up front: a taker writes just the slot of the index it drew, so
  // the slots need no lock and the order of finishing does not matter. `folders` must be at least
  // as long as `inputs`.
  std::vector<std::vector<PageReport>> reports(inputs.size());
  std::atomic<size_t> next{0};
  HalftoneRun run;
  run.threads = OnThreads(threads, [&] {
    // The pages that run at once share the threads: each makes row batches
    // for its share of them (the batches' memory otherwise grew with the
    // pages times the threads: 700 MB for 16 A4 pages on 15).
    PageOptions pageOptions = options;
    pageOptions.pageThreads = PageThreadsOf(inputs.size());
    // One taker of inputs per thread, each taking the next input in order
    // once its page is done.
    auto taker = [&] {
      // The atomic increment hands out each index once. Takers that find no input left push `next`
      // past the end, which only ends their loops.
      for (size_t i; (i = next++) < inputs.size();) {
        reports[i] = HalftoneInput(inputs[i], folders[i], pageOptions, resources, progress);
      }
    };
    tbb::task_group takers;
    // As many takers as threads, even for fewer inputs: the surplus ones return at once, and their
    // threads are free for row batches.
    for (int t = tbb::this_task_arena::max_concurrency(); t > 0; --t) takers.run(taker);
    // The takers use locals of this lambda by reference, so none may still run when it returns.
    takers.wait();
  });
  for (std::vector<PageReport> &input : reports) {
    for (PageReport &page : input) run.pages.push_back(std::move(page));
  }
  return run;
}

std::vector<std::string> Leftovers(const std::set<std::string> &earlier,
                                   const std::vector<PageReport> &pages) {
  std::set<std::string> written;
  for (const PageReport &page : pages) {
    for (const std::string &file : page.planeFiles) written.insert(Normal(file));
    if (!page.previewFile.empty()) written.insert(Normal(page.previewFile));
  }
  std::vector<std::string> left;
  // The set is walked in sorted order, so the answer is sorted by path and not by when the files
  // were written.
  for (const std::string &file : earlier) {
    if (!written.count(file)) left.push_back(file);
  }
  return left;
}

bool CopyPlanesToStdout(const std::vector<std::string> &planes, std::string *error) {
  std::vector<char> buffer(1 << 16);
  for (const std::string &plane : planes) {
    FILE *file = std::fopen(plane.c_str(), "rb");
    if (file == nullptr) {
      *error = plane + ": cannot read (" + std::strerror(errno) + ")";
      return false;
    }
    size_t n;
    bool ok = true;
    while (ok && (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
      ok = std::fwrite(buffer.data(), 1, n, stdout) == n;
    }
    // fread answers 0 at the end of the file and on a read error alike; ferror tells them apart.
    ok = ok && !std::ferror(file);
    std::fclose(file);
    // Flushing after each plane brings up write errors that fwrite's buffering hides, before the
    // next plane is opened.
    if (!ok || std::fflush(stdout) != 0) {
      *error = std::string("standard output: cannot write (") + std::strerror(errno) + ")";
      return false;
    }
  }
  return true;
}

bool ScratchFolder::Create(std::string *error) {
  return folder_.CreateScratch("virudozi-", error);
}

}  // namespace vzt
