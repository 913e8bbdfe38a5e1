// A reader of CGATS text files as the colour measurement tools write them
// (test charts .ti1 and .ti2, measurements .ti3): a file type on the first
// line, then keywords, a data format (the field names) and the data, one
// set of values a line. Only the first table of a file is read (a .ti3 may
// carry a calibration table after it).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vzt {

struct CgatsTable {
  std::string fileType;                         // "CTI3", "CGATS.17", ...
  std::map<std::string, std::string> keywords;  // values without their quotes
  std::vector<std::string> fields;              // BEGIN_DATA_FORMAT .. END_DATA_FORMAT
  std::vector<std::vector<std::string>> rows;   // one value per field
  std::vector<int> rowLines;                    // the line each row is on, from 1
  int formatLine = 0;                           // of BEGIN_DATA_FORMAT
  int endLine = 0;                              // of END_DATA

  // The index of `field` in `fields`, -1 when there is none.
  int FieldIndex(const std::string &field) const;
};

// The largest file read: far above any chart's measurements.
constexpr unsigned long kMaxCgatsBytes = 64ul << 20;

// Reads the first table of `path`. False with "PATH: line N: reason" (or
// "PATH: reason" for the file as a whole) in `error` when it cannot be read
// or is not CGATS: a missing data format or data, a row with more or fewer
// values than fields, a NUMBER_OF_SETS that the rows do not match.
bool ReadCgatsFile(const std::string &path, CgatsTable *table, std::string *error);
// The same from text in memory; `name` stands for the file in messages.
bool ParseCgats(const std::string &text, const std::string &name, CgatsTable *table,
                std::string *error);

}  // namespace vzt
