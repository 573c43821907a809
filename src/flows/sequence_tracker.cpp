#include "flows/sequence_tracker.hpp"

#include <algorithm>

namespace hostloom::flows {
namespace {

// A step this large forward is taken as the numbers going back.
constexpr std::uint32_t kHalfRange = 0x80000000u;

}  // namespace

std::uint64_t SequenceTracker::observe(std::uint32_t sequence, std::uint32_t records,
                                       bool complete) noexcept {
  records_ = records;
  const bool first = !seen_;
  const std::uint32_t step = sequence - last_;  // modulo 2^32, as the numbers wrap
  std::uint64_t lost = 0;
  if (!first && step >= kHalfRange) {
    ++restarts_;
    reading_ = Reading::Unknown;
  } else if (!first && lastComplete_ && complete) {
    lost = lossBetween(step);
  }
  seen_ = true;
  last_ = sequence;
  lastRecords_ = records;
  lastComplete_ = complete;
  return lost;
}

std::uint64_t SequenceTracker::lossBetween(std::uint32_t step) noexcept {
  if (counts_ == Counts::Messages) {
    // Messages missed, each taken to carry as many records as this one.
    return step > 1 ? std::uint64_t{step - 1} * records_ : 0;
  }
  // Learn the reading from a step only one of them explains.
  if (lastRecords_ != records_) {
    if (step == lastRecords_) reading_ = Reading::Before;
    if (step == records_) reading_ = Reading::Including;
  }
  const std::uint32_t expected = reading_ == Reading::Before ? lastRecords_
                                 : reading_ == Reading::Including
                                     ? records_
                                     : std::max(lastRecords_, records_);
  return step > expected ? step - expected : 0;
}

}  // namespace hostloom::flows
