// Option values that are names: a table of entries, each with a `name` and
// the `value` it stands for, looked up by name and listed in words for the
// help and for messages.
#pragma once

#include <cstddef>
#include <string>

namespace vzt {

// The value of the entry named `name`; nullptr when no entry is.
template <typename Entry, size_t N>
auto ValueNamed(const Entry (&table)[N], const std::string &name) -> decltype(&table[0].value) {
  for (const Entry &entry : table) {
    if (name == entry.name) return &entry.value;
  }
  return nullptr;
}

// "a, b or c": the entries' names.
template <typename Entry, size_t N>
std::string NamesInWords(const Entry (&table)[N]) {
  std::string list;
  for (size_t i = 0; i < N; ++i) {
    list += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + std::string(table[i].name);
  }
  return list;
}

}  // namespace vzt
