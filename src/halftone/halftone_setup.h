// Making, feeding and releasing a halftoning context: the buffer table's
// blocks and the three calls of its life cycle. Kernels read the context
// (halftone_context.h) and never call these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_view.h"
#include "halftone/halftone_context.h"
#include "virudozi/virudozi.h"

namespace vz {

// The buffer table. AllocSlot allocates and locks a block of `size` bytes
// that the slot then owns (257 / 258 leave the slot without a block);
// ViewSlot makes the slot a view into a block another slot owns;
// ReleaseSlots unlocks every owned block (259 on the first failure, nothing
// released), then releases them all (260 if any release failed) and clears
// every slot, and the kernel plan and the copy of the look-up table's nodes
// with them. The context is no longer ready afterwards.
int32_t AllocSlot(HalftoneContext &context, int slot, size_t size, bool zeroFill);
void ViewSlot(HalftoneContext &context, int slot, uint8_t *data, size_t size);
int32_t ReleaseSlots(HalftoneContext &context);

// The plan of the context's kernel (kernel_plan.h). MakeKernelPlan, on a
// context without one, allocates and locks a block of that kernel's plan
// size and makes the plan in it from the tables the context holds (257 / 258
// as for AllocSlot, the context then without a plan); HalftoneSetResource
// calls it when the context becomes ready. ReleaseKernelPlan unlocks and
// releases the block (259 with the block kept, 260 with it released);
// ReleaseSlots calls it.
int32_t MakeKernelPlan(HalftoneContext &context);
int32_t ReleaseKernelPlan(HalftoneContext &context);

int32_t HalftoneNew(const HalftoneSettings *settings, void *auxPointer, ColorLut *lut,
                    void *reserved, int16_t *nextId, HalftoneContext **context);
int32_t HalftoneSetResource(HalftoneContext *context, ByteView data, int16_t *nextId);
int32_t HalftoneDelete(HalftoneContext *context);

}  // namespace vz
