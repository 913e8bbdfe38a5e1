// Which forms of their column work the row loops may use. A kernel with an
// AVX2 form chooses it when its plan is built, so a row call pays nothing for
// the choice; the baseline form stays the portable x86-64 one and runs on
// every other processor.
#pragma once

namespace vz {

// True when the processor has AVX2 (asked once) and no test has turned the
// AVX2 forms off.
bool UseAvx2();

// Test hook: false makes every plan built afterwards take the baseline forms,
// true lets them use AVX2 again where the processor has it. Not thread-safe
// against plans being built at the same time.
void AllowAvx2(bool allowed);

}  // namespace vz
