#include "colormatch/mode_table.h"

#include <cstring>

#include "base/mem_block.h"
#include "base/resource_formats.h"
#include "colormatch/cm_context.h"

namespace vz {
namespace {

bool IsLineEnd(uint8_t c) {
  return c == '\r' || c == '\n';
}
// Where a field stops; a field that would begin here is empty.
bool EndsField(uint8_t c) {
  return c == '\t' || c == ' ' || c == '\r' || c == '\n' || c == 0 || c == 0x1a;
}

// Walks the text, never past its end (the end reads as NUL), and refuses
// lines longer than the format allows.
struct Cursor {
  ByteView text;
  size_t pos = 0;
  size_t lineStart = 0;
  bool malformed = false;

  bool AtEnd() const { return pos >= text.size || text.data[pos] == 0; }
  uint8_t Peek() const { return AtEnd() ? 0 : text.data[pos]; }
  void Advance() {
    ++pos;
    if (pos - lineStart > kMaxLineLength && !AtEnd() && !IsLineEnd(text.data[pos])) {
      malformed = true;
    }
  }
  // Skips the rest of the line and the line ends after it, blank lines
  // included. False when the text ends first.
  bool SkipLine() {
    while (!AtEnd() && !IsLineEnd(Peek())) Advance();
    if (AtEnd()) return false;
    while (!AtEnd() && IsLineEnd(Peek())) ++pos;
    lineStart = pos;
    return true;
  }
  // Reads one field into `field` (NUL-terminated); false when it is longer
  // than `limit` characters.
  bool ReadField(char *field, size_t limit) {
    while (Peek() == '\t' || Peek() == ' ') Advance();
    size_t length = 0;
    while (!AtEnd() && !EndsField(Peek())) {
      if (length == limit) return false;
      field[length++] = static_cast<char>(Peek());
      Advance();
    }
    field[length] = '\0';
    return !malformed;
  }
};

// Digit by digit, each character but "-" counting as its code minus that of
// "0"; a "-" anywhere makes the value negative. Wraps like 32-bit registers.
int32_t FieldNumber(const char *field) {
  uint32_t value = 0;
  bool negative = false;
  for (const char *c = field; *c != '\0'; ++c) {
    if (*c == '-') {
      negative = true;
    } else {
      value = value * 10u + static_cast<uint32_t>(static_cast<uint8_t>(*c) - '0');
    }
  }
  return static_cast<int32_t>(negative ? 0u - value : value);
}

using NameList = char[kMaxListNames][kMaxNameLength + 1];

// Reads names up to the first empty field, then the line end.
bool ReadNameList(Cursor &cursor, NameList names, int32_t *count) {
  *count = 0;
  char field[kMaxLineLength + 1];
  for (;;) {
    if (!cursor.ReadField(field, kMaxLineLength)) return false;
    if (field[0] == '\0') break;
    if (*count == kMaxListNames || std::strlen(field) > kMaxNameLength) return false;
    std::strcpy(names[(*count)++], field);
  }
  cursor.SkipLine();
  return !cursor.malformed;
}

// With duplicate names the last position counts; an unknown name keeps 0.
int32_t IndexIn(const char *name, NameList names, int32_t count) {
  int32_t index = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (std::strcmp(name, names[i]) == 0) index = i;
  }
  return index;
}

bool ReadName(Cursor &cursor, char *name) {
  char field[kMaxLineLength + 1];
  if (!cursor.ReadField(field, kMaxLineLength) || std::strlen(field) > kMaxNameLength) {
    return false;
  }
  std::strcpy(name, field);
  return true;
}

bool ReadNumber(Cursor &cursor, int32_t *value) {
  char field[kMaxLineLength + 1];
  if (!cursor.ReadField(field, kMaxLineLength)) return false;
  *value = FieldNumber(field);
  return true;
}

}  // namespace

int32_t ParseModeTable(ByteView text, ModeRow *rows, int32_t *rowCount) {
  *rowCount = 0;
  Cursor cursor{text};
  // Anything before the first "/" is ignored; the marker line's "/", the
  // character after it and the rest of that line go, then the heading line.
  while (!cursor.AtEnd() && cursor.Peek() != kModeTableMarker) ++cursor.pos;
  if (cursor.AtEnd()) return VZ_NOTHING_TO_SELECT;
  cursor.lineStart = cursor.pos;
  cursor.Advance();
  if (cursor.AtEnd()) return VZ_NOTHING_TO_SELECT;
  cursor.Advance();
  if (!cursor.SkipLine() || !cursor.SkipLine()) return VZ_NOTHING_TO_SELECT;

  char field[kMaxLineLength + 1];
  for (;;) {
    if (cursor.AtEnd()) return VZ_NOTHING_TO_SELECT;  // no closing "/" line
    if (!cursor.ReadField(field, kMaxLineLength)) return VZ_NOTHING_TO_SELECT;
    if (field[0] == kModeTableMarker) break;
    if (*rowCount == kMaxModeRows) return VZ_NOTHING_TO_SELECT;
    ModeRow &row = rows[*rowCount];
    row = ModeRow{};
    row.lutId = FieldNumber(field);
    bool ok = ReadNumber(cursor, &row.halftoneId) && ReadName(cursor, row.name1) &&
              ReadName(cursor, row.name2) && ReadNumber(cursor, &row.resolution1) &&
              ReadNumber(cursor, &row.resolution2) && ReadName(cursor, row.name3) &&
              ReadNumber(cursor, &row.key8);
    if (!ok) return VZ_NOTHING_TO_SELECT;
    if (row.halftoneId == 0) row.halftoneId = -1;
    ++*rowCount;
    if (!cursor.SkipLine() || cursor.malformed) return VZ_NOTHING_TO_SELECT;
  }
  cursor.SkipLine();
  if (cursor.malformed) return VZ_NOTHING_TO_SELECT;

  NameList lists[3];
  int32_t counts[3];
  for (int list = 0; list < 3; ++list) {
    if (!ReadNameList(cursor, lists[list], &counts[list])) return VZ_NOTHING_TO_SELECT;
  }
  for (int32_t r = 0; r < *rowCount; ++r) {
    rows[r].index1 = IndexIn(rows[r].name1, lists[0], counts[0]);
    rows[r].index2 = IndexIn(rows[r].name2, lists[1], counts[1]);
    rows[r].index3 = IndexIn(rows[r].name3, lists[2], counts[2]);
  }
  return VZ_OK;
}

int32_t SelectModeRow(CmContext &context, ByteView text, int32_t *lutId) {
  *lutId = 0;
  MemBlock block;
  ModeRow *rows;
  int32_t result = MemAllocLocked(sizeof(ModeRow) * kMaxModeRows, true, &block, &rows);
  if (result != VZ_OK) return result;

  int32_t rowCount = 0;
  result = ParseModeTable(text, rows, &rowCount);
  if (result == VZ_OK) {
    const HalftoneSettings &settings = context.settings;
    const JobSettings &job = context.job;
    for (int32_t r = 0; r < rowCount; ++r) {
      const ModeRow &row = rows[r];
      bool matches = row.index1 == settings.method && row.index3 == context.list3Index &&
                     row.index2 == job.list2Index && row.key8 == job.rowKey &&
                     row.resolution1 == settings.resolution1 &&
                     row.resolution2 == settings.resolution2;
      if (!matches) continue;
      *lutId = row.lutId;
      context.selectedLutId = row.lutId;
      context.selectedHalftoneId = row.halftoneId;
    }
  }
  MemFree(block);
  return result;
}

}  // namespace vz
