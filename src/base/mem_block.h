// Memory blocks: every context, table and scratch row is one block. A block
// is allocated and then locked to get its address; unlocking and releasing
// end its life. The operations report failure the way the entry points must
// pass it on (257 for an allocation, 258 for a lock, and so on), and a test
// hook can make the n-th allocation, lock, unlock or release fail so that
// every failure path can be exercised.
#pragma once

#include <cstddef>
#include <cstdint>

#include "virudozi/virudozi.h"

namespace vz {

// Allocates `size` bytes, zero-filled when `zeroFill` is set. Null on failure.
MemBlock MemAlloc(size_t size, bool zeroFill);
// The block's address; null for a null block (or when the test hook says so).
void *MemLock(MemBlock block);
// 0, or non-zero when the test hook makes it fail.
int32_t MemUnlock(MemBlock block);
// Releases the block; 0, or non-zero when the test hook makes it fail (the
// memory is released all the same, so tests stay leak-free). A null block is
// a no-op that yields 0.
int32_t MemFree(MemBlock block);
// Bytes the block was allocated with; 0 for null.
size_t MemSize(MemBlock block);
// True when bytes [data, data + size) lie inside the block's memory (false
// for a null block or null data). Locks nothing.
bool MemHolds(MemBlock block, const void *data, size_t size);

// Allocate and lock in one step: VZ_OK with *block and *data set, or
// VZ_ALLOC_FAILED / VZ_LOCK_FAILED with both null and nothing left allocated.
int32_t MemAllocLocked(size_t size, bool zeroFill, MemBlock *block, void **data);

template <typename T>
int32_t MemAllocLocked(size_t size, bool zeroFill, MemBlock *block, T **data) {
  void *raw = nullptr;
  int32_t result = MemAllocLocked(size, zeroFill, block, &raw);
  *data = static_cast<T *>(raw);
  return result;
}

// Test hooks. Counters are per thread; `n` counts calls from the moment the
// hook is set, starting at 1; 0 disables the hook.
enum class MemOp { kAlloc, kLock, kUnlock, kFree };
void MemFailNth(MemOp op, int n);
void MemResetFaults();
// Blocks allocated and not yet released, over all threads.
long MemLiveBlocks();

}  // namespace vz
