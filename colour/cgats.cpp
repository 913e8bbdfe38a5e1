/*
 * Turns CGATS text into a CgatsTable in one pass over its lines. ReadCgatsFile loads the bytes and
 * hands them to ParseCgats, which splits each line into tokens and lets the current section decide
 * whether they become keywords, field names or a row. Counts declared in the header are held back
 * and compared with what was found once the pass is over. A parse failure ends the work with a
 * message in the error string and leaves in the table what was stored up to then.
 */
#include "colour/cgats.h"

#include <cstring>

#include "files/read_file.h"

namespace vzt {
namespace {

struct Token {
  std::string text;
  // Read just by the file type test; later comparisons look at the text alone.
  bool quoted = false;
};

// The tokens of one line: runs of non-blank characters, or "quoted text"
// (which may hold blanks); a # outside quotes starts a comment. False when
// a quote is not closed.
bool Tokenise(const std::string &line, std::vector<Token> *tokens) {
  tokens->clear();
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      const size_t end = line.find('"', i + 1);
      if (end == std::string::npos) return false;
      // The token is kept even when nothing stands between the quotes, so "" still counts as one
      // value of a row.
      tokens->push_back({line.substr(i + 1, end - i - 1), true});
      i = end + 1;
    } else {
      size_t end = i;
      // A quote inside a bare word does not end it, while a # does: 12#note gives the token 12,
      // and the next turn of the outer loop stops at the #.
      while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' &&
             line[end] != '#') {
        ++end;
      }
      tokens->push_back({line.substr(i, end - i), false});
      i = end;
    }
  }
  return true;
}

// A file type: letters, digits and . _ - only, as every CGATS writer puts
// on the first line.
bool IsFileType(const std::string &word) {
  if (word.empty() || word.size() > 32) return false;
  for (char c : word) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Nine digits at most keep the value within a 32-bit long (999999999 at the largest), so std::stol
// cannot throw. Signs are refused, and `count` is left alone on failure.
bool ParseCount(const std::string &text, long *count) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *count = std::stol(text);
  return true;
}

// The end of the format leads back to kHeader, so keywords may also stand between the format and
// the data.
enum class Section { kHeader, kFormat, kData, kDone };

}  // namespace

// A linear search; when a name occurs twice, the first index wins.
int CgatsTable::FieldIndex(const std::string &field) const {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == field) return static_cast<int>(i);
  }
  return -1;
}

bool ParseCgats(const std::string &text, const std::string &name, CgatsTable *table,
                std::string *error) {
  *table = CgatsTable();
  auto fail = [&](int line, const std::string &reason) {
    *error = name + (line > 0 ? ": line " + std::to_string(line) : std::string()) + ": " + reason;
    return false;
  };
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
    return fail(0, "not a CGATS file (it holds binary data)");
  }
  Section section = Section::kHeader;
  // -1 means not declared, which keeps a declared 0 a real count to be checked. A repeated
  // declaration replaces the earlier one.
  long declaredSets = -1, declaredFields = -1;
  int formatLine = 0;
  std::vector<Token> tokens;
  size_t start = 0;
  int lineNumber = 0;
  while (start < text.size() && section != Section::kDone) {
    size_t end = text.find('\n', start);
    // The last line may lack its newline; `start` then lands past the end of the text and the loop
    // stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!Tokenise(line, &tokens)) return fail(lineNumber, "a quote is not closed");
    if (tokens.empty()) continue;
    const std::string &first = tokens[0].text;
    // An empty file type means that only blank or comment lines have come so far. IsFileType
    // refuses an empty word, so this branch stores a type just once.
    if (table->fileType.empty()) {
      if (tokens[0].quoted || !IsFileType(first) || first == "BEGIN_DATA" ||
          first == "BEGIN_DATA_FORMAT") {
        return fail(lineNumber, "not a CGATS file (no file type such as CTI3 on its first line)");
      }
      table->fileType = first;
      continue;
    }
    switch (section) {
      case Section::kHeader:
        if (first == "BEGIN_DATA_FORMAT") {
          // Sections can return to the header, so a second format would otherwise add its names to
          // the first one's.
          if (!table->fields.empty()) return fail(lineNumber, "a second data format");
          section = Section::kFormat;
          formatLine = table->formatLine = lineNumber;
          // Field names may follow on the same line, and so may the end marker, which puts the
          // section straight back to the header.
          for (size_t i = 1; i < tokens.size(); ++i) {
            if (tokens[i].text == "END_DATA_FORMAT") {
              section = Section::kHeader;
              break;
            }
            table->fields.push_back(tokens[i].text);
          }
        } else if (first == "BEGIN_DATA") {
          if (table->fields.empty()) {
            return fail(lineNumber, "the data begins before any data format (no field names)");
          }
          section = Section::kData;
        } else if (first == "END_DATA" || first == "END_DATA_FORMAT") {
          return fail(lineNumber, first + " without its beginning");
        } else if (first == "KEYWORD") {
          // Declares a keyword of the writer's own; its value follows on a
          // line of its own.
        } else if (first == "NUMBER_OF_SETS" || first == "NUMBER_OF_FIELDS") {
          long count = 0;
          if (tokens.size() != 2 || !ParseCount(tokens[1].text, &count)) {
            return fail(lineNumber, first + " is not followed by a count");
          }
          (first == "NUMBER_OF_SETS" ? declaredSets : declaredFields) = count;
        } else {
          std::string value;
          // Several values are joined by single blanks: "a b" c is stored as a b c. A repeated
          // keyword keeps its last value.
          for (size_t i = 1; i < tokens.size(); ++i) value += (i > 1 ? " " : "") + tokens[i].text;
          table->keywords[first] = value;
        }
        break;
      case Section::kFormat:
        for (const Token &token : tokens) {
          if (token.text == "END_DATA_FORMAT") {
            section = Section::kHeader;
            break;
          }
          table->fields.push_back(token.text);
        }
        break;
      case Section::kData: {
        if (first == "END_DATA") {
          section = Section::kDone;
          table->endLine = lineNumber;
          break;
        }
        // Every stored row has exactly one value per field, so an index from FieldIndex is valid
        // in all of them.
        if (tokens.size() != table->fields.size()) {
          return fail(lineNumber, std::to_string(tokens.size()) +
                                      " values, but the data format has " +
                                      std::to_string(table->fields.size()) + " fields");
        }
        std::vector<std::string> row;
        row.reserve(tokens.size());
        for (const Token &token : tokens) row.push_back(token.text);
        table->rows.push_back(std::move(row));
        // Kept in step with `rows`: both grow together, so one index serves both.
        table->rowLines.push_back(lineNumber);
        break;
      }
      case Section::kDone: break;
    }
  }
  if (table->fileType.empty()) return fail(0, "not a CGATS file (empty)");
  // Tested before the empty field list, since a format that was opened but never ended may hold no
  // names yet, and this message points to its line.
  if (section == Section::kFormat) return fail(formatLine, "the data format is never ended");
  if (table->fields.empty()) return fail(0, "no data format (BEGIN_DATA_FORMAT): not CGATS data");
  if (section == Section::kHeader) return fail(0, "no data (BEGIN_DATA)");
  if (section == Section::kData) return fail(lineNumber, "the data is never ended (END_DATA)");
  if (declaredFields >= 0 && declaredFields != static_cast<long>(table->fields.size())) {
    return fail(formatLine, "NUMBER_OF_FIELDS says " + std::to_string(declaredFields) +
                                " but the data format names " +
                                std::to_string(table->fields.size()));
  }
  if (declaredSets >= 0 && declaredSets != static_cast<long>(table->rows.size())) {
    return fail(0, "NUMBER_OF_SETS says " + std::to_string(declaredSets) + " but the data holds " +
                       std::to_string(table->rows.size()) + " (cut short?)");
  }
  return true;
}

bool ReadCgatsFile(const std::string &path, CgatsTable *table, std::string *error) {
  std::vector<uint8_t> bytes;
  const FileRead read = ReadWholeFile(path, kMaxCgatsBytes, &bytes);
  // Each failure returns here with `table` untouched; only a complete read goes on to the parser.
  switch (read.status) {
    case FileReadStatus::kRead: break;
    case FileReadStatus::kCannotOpen:
      *error = path + ": cannot open (" + read.reason + ")";
      return false;
    case FileReadStatus::kFolder: *error = path + ": a folder, not a CGATS file"; return false;
    case FileReadStatus::kNotAFile:
      *error = path + ": " + read.reason + ", not a file";
      return false;
    case FileReadStatus::kTooLarge:
      *error = path + ": too large for measurements (" + std::to_string(read.size) + " bytes)";
      return false;
    case FileReadStatus::kFailed:
      *error = path + ": cannot read (" + read.reason + ")";
      return false;
  }
  return ParseCgats(std::string(bytes.begin(), bytes.end()), path, table, error);
}

}  // namespace vzt
