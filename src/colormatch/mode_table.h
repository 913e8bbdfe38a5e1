// The mode table: a text resource whose rows map a job's settings to the
// identifiers of its colour look-up table and halftone resources.
//
//   anything  / marker line
//   heading line
//   lutId halftoneId name1 name2 resolution1 resolution2 name3 key8   (rows)
//   /  (ends the rows)
//   first name list
//   second name list
//   third name list
#pragma once

#include <cstdint>

#include "base/byte_view.h"

struct CmContext;

namespace vz {

inline constexpr int kMaxModeRows = 100;
inline constexpr int kMaxListNames = 12;
inline constexpr int kMaxNameLength = 11;
inline constexpr int kMaxLineLength = 255;

struct ModeRow {
  int32_t lutId;
  int32_t halftoneId;  // 0 in the table is held as -1
  char name1[kMaxNameLength + 1];
  char name2[kMaxNameLength + 1];
  char name3[kMaxNameLength + 1];
  int32_t index1, index2, index3;  // positions of the names in their lists
  int32_t resolution1;
  int32_t resolution2;
  int32_t key8;
};

// Parses the table into `rows` (room for kMaxModeRows). VZ_OK with
// *rowCount set, or VZ_NOTHING_TO_SELECT for a table that breaks the
// format's limits or ends early; nothing outside `text` is read.
int32_t ParseModeTable(ByteView text, ModeRow *rows, int32_t *rowCount);

// Selects the last row that matches the context's settings: VZ_OK with
// *lutId the row's lutId (0 when nothing matched) and the context's
// selected identifiers set; VZ_NOTHING_TO_SELECT for a malformed table;
// VZ_ALLOC_FAILED / VZ_LOCK_FAILED for the row table.
int32_t SelectModeRow(CmContext &context, ByteView text, int32_t *lutId);

}  // namespace vz
