// A halftone run of many inputs, as the tool's `halftone` command makes
// it, in steps: where each input's pages go, the outputs that must not be
// inputs, the pages halftoned over threads, what an earlier run left in the
// output folder, and the planes copied to a stream. Each step answers data;
// the caller says what happened.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/resource_set.h"
#include "files/temporaries.h"
#include "pipeline/halftone_page.h"
#include "pipeline/progress.h"

namespace vzt {

// One output folder per input: `root` itself for one input, root/NAME for
// several (NAME from the input's file name, made safe and unique; "stdin"
// for standard input).
std::vector<std::string> PageFolders(const std::vector<std::string> &inputs,
                                     const std::string &root);

// Every file the pages of a job of `inks` inks may write into `folders`
// (one for each of `inputs`): the planes (in `format`) and preview.png, and for an input
// that may hold several pages the same in each page-N folder there is.
std::vector<std::string> PlannedFiles(const std::vector<std::string> &inputs,
                                      const std::vector<std::string> &folders, int inks,
                                      PlaneFormat format);

// An output that is one of the inputs: the same file, also through symbolic
// or hard links. Writing it would destroy the input.
struct OutputIsInput {
  std::string output, input;
};
std::optional<OutputIsInput> FindOutputThatIsAnInput(const std::vector<std::string> &inputs,
                                                     const std::vector<std::string> &outputs);

// Finishes or removes what killed runs left in `dir` and in its page
// folders (a page they had begun to move into place, their temporary
// folders), noting each: also in page folders this run does not write.
void CleanUpAbandonedRuns(const std::string &dir);

// The files a halftone run may have written into `dir` before: planes and
// previews in it and in its page folders, as normal paths.
std::set<std::string> EarlierOutputs(const std::string &dir);

struct HalftoneRun {
  std::vector<PageReport> pages;  // every page of every input, in input order
  unsigned threads = 0;           // the threads that ran them
};

// Runs `work` on a pool of `threads` threads (0: one for each core the
// process may use, and never more than those), shared by every call with
// the same count: the pages that calls run at once share the pool's
// threads row batch by row batch. Answers the threads the pool has.
unsigned OnThreads(unsigned threads, const std::function<void()> &work);

// Lets the pools go and waits for their threads to end, for a program about
// to exit (its threads would otherwise still run, or hold their memory, as
// the process tears itself down). False if they could not be waited for. No
// OnThreads call may run then or later.
bool EndThreads();

// Inside OnThreads' work: the pool's threads each of `pages` pages that
// run at once counts on for its row batches (PageOptions::pageThreads).
unsigned PageThreadsOf(size_t pages);

// Halftones every input into its folder (`folders` from PageFolders) on
// `threads` threads (OnThreads), each input opened once by its page. Up to
// that many inputs are open at once, taken in input order; the threads
// that no input is left for help with the rows of those still running.
HalftoneRun HalftoneInputs(const std::vector<std::string> &inputs,
                           const std::vector<std::string> &folders, const PageOptions &options,
                           const ResourceSet &resources, unsigned threads, Progress *progress);

// The files of `earlier` that `pages` did not write, in order.
std::vector<std::string> Leftovers(const std::set<std::string> &earlier,
                                   const std::vector<PageReport> &pages);

// Copies a page's planes to standard output in ink order: a stream of PBM
// images. False with the reason in `error`.
bool CopyPlanesToStdout(const std::vector<std::string> &planes, std::string *error);

// A folder of the tool's own under the temporary folder ($TMPDIR), removed
// with everything in it, also when a signal ends the run; those that killed
// runs left are removed first.
class ScratchFolder {
 public:
  bool Create(std::string *error);
  const std::string &path() const { return folder_.path(); }

 private:
  TemporaryFolder folder_;
};

}  // namespace vzt
