/*
 * Builds the Status records and the texts that name a failed call, with a failed allocation given
 * a kind of its own.
 */
#include "driver/status.h"

#include <utility>

namespace vzt {

// Fault::kNone is not refused here; with it ok() is true whatever the message says.
Status Failure(Fault fault, std::string message, int32_t libraryResult) {
  Status status;
  status.fault = fault;
  status.libraryResult = libraryResult;
  status.message = std::move(message);
  return status;
}

Status LibraryFailure(int32_t result, Fault otherwise, std::string message) {
  return Failure(result == VZ_ALLOC_FAILED ? Fault::kOutOfMemory : otherwise, std::move(message),
                 result);
}

std::string DescribeResult(const char *call, int32_t result) {
  return std::string(call) + " answered " + std::to_string(result) + " (" + VzResultText(result) +
         ")";
}

}  // namespace vzt
