#pragma once
// Appends a JSON array: `append(out, item)` writes each item, commas go
// between them.
#include <cstddef>
#include <string>

namespace hostloom::server::json {

template <typename List, typename Append>
void appendArray(std::string& out, const List& items, Append append) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ',';
    append(out, items[i]);
  }
  out += ']';
}

}  // namespace hostloom::server::json
