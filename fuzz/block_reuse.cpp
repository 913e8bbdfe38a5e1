// Large blocks handed back to the next run instead of to the system, for the
// page API target (linked with --wrap of malloc, calloc, realloc and free and
// of the sanitizer's hook installer).
//
// A colour job allocates its resampled grid, 128 or 192 kB, and frees it when
// the job ends. The address sanitizer serves blocks of that size with a fresh
// mapping each time and unmaps them when they leave its quarantine: every
// such run pays about fifty page faults, an unmap and a shadow release, each
// with a flush of the other thread's TLB, which on this machine cost more
// than the rest of the run. Here a freed block of that size stays mapped and
// is handed out again from the next run on, with the sanitizer still
// watching it:
// - while it waits, the whole block is poisoned, so a use after free is
//   reported (as a use after poison);
// - handed out, exactly the requested bytes are unpoisoned, so a read or a
//   write past the end is reported as on a fresh block; the sanitizer's own
//   left redzone stays in front of it;
// - a block freed in a run is not handed out again in the same run, where a
//   stale pointer to it could otherwise read the new owner's bytes unnoticed
//   (across runs nothing of the library survives);
// - its bytes are set as the sanitizer sets a fresh block's (the first 4 kB
//   0xbe, the rest 0 as a new mapping), so that a run reads the same bytes
//   whatever ran before it;
// - libFuzzer's allocation hooks see every hand-out and return, so its
//   per-run leak check and its allocation limit work as before; a block
//   handed out is not referenced from here in a form the leak checker would
//   take for a pointer, so a leaked one is still reported;
// - freeing a waiting block again aborts as a double free.
// Blocks of other sizes, and all blocks outside a run, go to the sanitizer.
#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *pointer, size_t size);
void __real_free(void *pointer);
using MallocHook = void (*)(const volatile void *, size_t);
using FreeHook = void (*)(const volatile void *);
int __real___sanitizer_install_malloc_and_free_hooks(MallocHook mallocHook, FreeHook freeHook);
}

namespace {

// Above the sanitizer's largest size class with its redzone, up to 1 MB.
constexpr size_t kSmallest = 120 * 1024;
constexpr size_t kLargest = 1024 * 1024;
constexpr size_t kPage = 4096;
constexpr size_t kFilled = 4096;  // what the sanitizer fills of a new block
constexpr int kSlots = 16;
// Handed-out addresses are kept inverted (not a pointer to the leak checker).
constexpr uintptr_t kHide = ~uintptr_t{0};

enum class State : uint8_t { kUnused, kHandedOut, kFreedThisRun, kWaiting };

struct Slot {
  uintptr_t address;  // inverted while handed out
  size_t capacity;
  size_t size;
  State state;
};

Slot slots[kSlots];
bool inRun = false;
MallocHook mallocHook = nullptr;
FreeHook freeHook = nullptr;

size_t Capacity(size_t size) {
  return (size + kPage - 1) / kPage * kPage;
}

void *Address(const Slot &slot) {
  return reinterpret_cast<void *>(slot.state == State::kHandedOut ? slot.address ^ kHide
                                                                  : slot.address);
}

void *HandOut(Slot &slot, size_t size, bool zero) {
  auto *bytes = static_cast<unsigned char *>(Address(slot));
  ASAN_UNPOISON_MEMORY_REGION(bytes, size);
  const size_t filled = zero ? 0 : (size < kFilled ? size : kFilled);
  std::memset(bytes, 0xbe, filled);
  std::memset(bytes + filled, 0, size - filled);
  slot.address = reinterpret_cast<uintptr_t>(bytes) ^ kHide;
  slot.size = size;
  slot.state = State::kHandedOut;
  if (mallocHook != nullptr) mallocHook(bytes, size);
  return bytes;
}

// A block from the pool, or null when the request is not for it.
void *Take(size_t size, bool zero) {
  if (!inRun || size < kSmallest || size > kLargest) return nullptr;
  const size_t capacity = Capacity(size);
  Slot *unused = nullptr;
  for (Slot &slot : slots) {
    if (slot.state == State::kWaiting && slot.capacity == capacity)
      return HandOut(slot, size, zero);
    if (slot.state == State::kUnused && unused == nullptr) unused = &slot;
  }
  if (unused == nullptr) return nullptr;
  // A new block of the full capacity, from the sanitizer (which calls the
  // hooks itself); what lies past the request is poisoned.
  void *bytes = __real_malloc(capacity);
  if (bytes == nullptr) return nullptr;
  ASAN_POISON_MEMORY_REGION(bytes, capacity);
  ASAN_UNPOISON_MEMORY_REGION(bytes, size);
  if (zero) std::memset(bytes, 0, size);
  *unused = Slot{reinterpret_cast<uintptr_t>(bytes) ^ kHide, capacity, size, State::kHandedOut};
  return bytes;
}

Slot *Find(void *pointer) {
  for (Slot &slot : slots) {
    if (slot.state != State::kUnused && Address(slot) == pointer) return &slot;
  }
  return nullptr;
}

}  // namespace

// Called by the target at the start of each run: blocks freed in earlier
// runs may be handed out again.
extern "C" void VzFuzzBlockReuseNextRun() {
  for (Slot &slot : slots) {
    if (slot.state == State::kFreedThisRun) slot.state = State::kWaiting;
  }
  inRun = true;
}

extern "C" void VzFuzzBlockReuseEndRun() {
  inRun = false;
}

extern "C" int __wrap___sanitizer_install_malloc_and_free_hooks(MallocHook onMalloc,
                                                                FreeHook onFree) {
  mallocHook = onMalloc;
  freeHook = onFree;
  return __real___sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
}

extern "C" void *__wrap_malloc(size_t size) {
  void *bytes = Take(size, false);
  return bytes != nullptr ? bytes : __real_malloc(size);
}

extern "C" void *__wrap_calloc(size_t count, size_t size) {
  if (size != 0 && count <= kLargest / size) {
    void *bytes = Take(count * size, true);
    if (bytes != nullptr) return bytes;
  }
  return __real_calloc(count, size);
}

extern "C" void __wrap_free(void *pointer) {
  Slot *slot = pointer != nullptr ? Find(pointer) : nullptr;
  if (slot == nullptr) {
    __real_free(pointer);
    return;
  }
  if (slot->state != State::kHandedOut) {
    std::fprintf(stderr, "==ERROR: block reuse: a block of %zu bytes freed twice\n", slot->size);
    std::abort();
  }
  if (freeHook != nullptr) freeHook(pointer);
  slot->address ^= kHide;
  slot->state = State::kFreedThisRun;
  ASAN_POISON_MEMORY_REGION(pointer, slot->capacity);
}

extern "C" void *__wrap_realloc(void *pointer, size_t size) {
  Slot *slot = pointer != nullptr ? Find(pointer) : nullptr;
  if (slot == nullptr) return __real_realloc(pointer, size);
  if (slot->state != State::kHandedOut) {
    std::fprintf(stderr, "==ERROR: block reuse: realloc of a freed block\n");
    std::abort();
  }
  void *moved = __wrap_malloc(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, pointer, size < slot->size ? size : slot->size);
  __wrap_free(pointer);
  return moved;
}
