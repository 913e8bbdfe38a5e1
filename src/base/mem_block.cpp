/*
 * Hands out heap blocks whose record sits directly in front of the caller's bytes, so one free
 * releases both. The handle points at the record, and locking just adds the fixed header length,
 * keeping no lock state. Allocating, locking, unlocking and freeing consult the calling thread's
 * fault hook, while the live count is shared by all threads.
 */
#include "base/mem_block.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

struct VzMemBlockRecord {
  size_t size;
  uint64_t magic;
};

namespace vz {
namespace {

constexpr uint64_t kMagic = 0x6b636f6c426d654dULL;
// The data follows the record, aligned for any type.
constexpr size_t kHeader = (sizeof(VzMemBlockRecord) + alignof(std::max_align_t) - 1) /
                           alignof(std::max_align_t) * alignof(std::max_align_t);

std::atomic<long> liveBlocks{0};

struct FaultHook {
  int failAt = 0;  // 0: never
  int calls = 0;
  bool Fails() {
    if (failAt == 0) return false;
    // Equality makes the fault fire once: with failAt 2, calls 1, 2 and 3 give false, true, false.
    return ++calls == failAt;
  }
};
thread_local FaultHook hooks[4];

FaultHook &Hook(MemOp op) {
  return hooks[static_cast<int>(op)];
}

}  // namespace

MemBlock MemAlloc(size_t size, bool zeroFill) {
  if (Hook(MemOp::kAlloc).Fails()) return nullptr;
  // Without this check kHeader + size could wrap and yield a block smaller than its record claims.
  if (size > SIZE_MAX - kHeader) return nullptr;
  void *raw = zeroFill ? std::calloc(1, kHeader + size) : std::malloc(kHeader + size);
  if (raw == nullptr) return nullptr;
  auto *record = static_cast<VzMemBlockRecord *>(raw);
  record->size = size;
  record->magic = kMagic;
  liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return record;
}

void *MemLock(MemBlock block) {
  if (block == nullptr) return nullptr;
  if (Hook(MemOp::kLock).Fails()) return nullptr;
  return reinterpret_cast<unsigned char *>(block) + kHeader;
}

int32_t MemUnlock(MemBlock block) {
  if (block == nullptr) return 0;
  return Hook(MemOp::kUnlock).Fails() ? 1 : 0;
}

int32_t MemFree(MemBlock block) {
  if (block == nullptr) return 0;
  int32_t result = Hook(MemOp::kFree).Fails() ? 1 : 0;
  block->magic = 0;
  std::free(block);
  liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  return result;
}

size_t MemSize(MemBlock block) {
  return block == nullptr ? 0 : block->size;
}

bool MemHolds(MemBlock block, const void *data, size_t size) {
  if (block == nullptr || data == nullptr) return false;
  // Compared as integers: the pointer may come from anywhere.
  const uintptr_t begin = reinterpret_cast<uintptr_t>(block) + kHeader;
  const uintptr_t at = reinterpret_cast<uintptr_t>(data);
  // Tested left to right so that neither subtraction wraps. In a 10-byte block, offset 4 passes
  // with size 6 but not 7, and offset 10 passes only with size 0.
  return at >= begin && at - begin <= block->size && size <= block->size - (at - begin);
}

int32_t MemAllocLocked(size_t size, bool zeroFill, MemBlock *block, void **data) {
  *block = nullptr;
  *data = nullptr;
  MemBlock allocated = MemAlloc(size, zeroFill);
  if (allocated == nullptr) return VZ_ALLOC_FAILED;
  void *address = MemLock(allocated);
  if (address == nullptr) {
    // This release counts as a kFree call for the hook; its result is dropped, so the lock failure
    // is what gets reported.
    MemFree(allocated);
    return VZ_LOCK_FAILED;
  }
  *block = allocated;
  *data = address;
  return VZ_OK;
}

void MemFailNth(MemOp op, int n) {
  Hook(op).failAt = n;
  Hook(op).calls = 0;
}

void MemResetFaults() {
  for (auto &hook : hooks) hook = FaultHook{};
}

long MemLiveBlocks() {
  return liveBlocks.load(std::memory_order_relaxed);
}

}  // namespace vz
