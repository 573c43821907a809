#include "server/json/output_cursor.hpp"

#include <algorithm>

namespace hostloom::server::json {

void OutputCursor::grow(std::size_t bytes) {
  // Each step zero-fills what it adds. Steps grow with what this cursor has
  // written, so a short message pays for little more than its own size, and
  // stop at a size that stays in cache until the writes reach it.
  constexpr std::size_t kLargestStep = 64 * 1024;
  const auto used = static_cast<std::size_t>(position_ - out_.data());
  const std::size_t step = std::max(bytes, std::min(kLargestStep, used - start_));
  out_.resize(used + step);
  position_ = out_.data() + used;
  limit_ = out_.data() + out_.size();
}

}  // namespace hostloom::server::json
