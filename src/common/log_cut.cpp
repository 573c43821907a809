#include "common/log_cut.hpp"

#include <fmt/format.h>

namespace hostloom {
namespace {

bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// How many bytes the sequence a byte starts claims to have.
std::size_t sequenceLength(char first) {
  const auto byte = static_cast<unsigned char>(first);
  if (byte >= 0xF0) return 4;
  if (byte >= 0xE0) return 3;
  if (byte >= 0xC0) return 2;
  return 1;
}

// Where to end the kept part: at `limit`, or before the start of the UTF-8
// sequence the limit would split. Bytes that are not UTF-8 split nothing,
// so for them the limit holds as it is.
std::size_t cutPoint(std::string_view text, std::size_t limit) {
  std::size_t start = limit;
  while (start > 0 && limit - start < 3 && isContinuationByte(text[start])) --start;
  return start + sequenceLength(text[start]) > limit ? start : limit;
}

}  // namespace

std::string cutForLog(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  return fmt::format("{}...(cut, {} bytes)", text.substr(0, cutPoint(text, limit)), text.size());
}

}  // namespace hostloom
