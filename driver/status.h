// How the driver layer reports a failure: one record from a page's contexts
// up to the tool, the page API and the Python module, carrying the kind of
// failure (for callers that answer with a code of their own), the library's
// result code and a message naming what failed.
#pragma once

#include <cstdint>
#include <string>

#include "virudozi/virudozi.h"

namespace vzt {

enum class Fault {
  kNone,
  kBadSettings,      // the job breaks a rule, or no mode-table row fits it
  kMissingResource,  // the set lacks a resource the library asks for
  kDamagedResource,  // a resource is unusable (refused before any call, or by the library)
  kLibrary,          // the library refused a call
  kOutOfMemory,      // a block could not be allocated
};

struct Status {
  Fault fault = Fault::kNone;
  // The library's answer to the call that failed; VZ_OK when the driver
  // refused before any call.
  int32_t libraryResult = VZ_OK;
  std::string message;  // empty on success

  bool ok() const { return fault == Fault::kNone; }
};

Status Failure(Fault fault, std::string message, int32_t libraryResult = VZ_OK);
// A library call that answered `result`: kOutOfMemory when the library could
// not allocate a block, whatever the call was doing, else `otherwise`.
Status LibraryFailure(int32_t result, Fault otherwise, std::string message);

// "HalftoneThk answered 513 (...)": the call, its result code and the code's
// meaning.
std::string DescribeResult(const char *call, int32_t result);

}  // namespace vzt
