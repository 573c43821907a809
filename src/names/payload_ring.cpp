#include "names/payload_ring.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace hostloom::names {
namespace {

// Each entry: its payload's size (4 bytes), its kind (1 byte), padding,
// then the payload, padded so the next header is aligned as well.
constexpr std::size_t kHeaderBytes = 8;

constexpr std::size_t paddedSize(std::size_t size) noexcept {
  return (size + kHeaderBytes - 1) & ~(kHeaderBytes - 1);
}

constexpr std::size_t entrySpan(std::size_t payloadSize) noexcept {
  return kHeaderBytes + paddedSize(payloadSize);
}

}  // namespace

PayloadRing::PayloadRing(std::size_t capacity)
    : mask_(std::bit_ceil(std::max(capacity, 2 * entrySpan(kLargestPayload))) - 1),
      bytes_(std::make_unique_for_overwrite<std::byte[]>(mask_ + 1)) {}

bool PayloadRing::tryPush(NamePayload kind, std::span<const std::byte> payload) noexcept {
  if (payload.size() > kLargestPayload) return false;
  const std::size_t span = entrySpan(payload.size());
  std::uint64_t position = writePosition_.load(std::memory_order_relaxed);
  const std::size_t offset = position & mask_;
  const std::size_t untilEnd = capacity() - offset;
  // An entry never wraps: the rest of the buffer is skipped instead.
  const std::size_t needed = span <= untilEnd ? span : untilEnd + span;
  if (needed > capacity() - (position - readSeenByWriter_)) {
    readSeenByWriter_ = readPosition_.load(std::memory_order_acquire);
    if (needed > capacity() - (position - readSeenByWriter_)) return false;
  }
  if (span > untilEnd) {
    writeHeader(offset, kWrapMark, 0);
    position += untilEnd;
  }
  const std::size_t start = position & mask_;
  writeHeader(start, static_cast<std::uint8_t>(kind), payload.size());
  if (!payload.empty()) std::memcpy(&bytes_[start + kHeaderBytes], payload.data(), payload.size());
  writePosition_.store(position + span);
  return true;
}

PayloadRing::Entry PayloadRing::entryAt(std::uint64_t position) const noexcept {
  const std::size_t offset = position & mask_;
  std::uint32_t size = 0;
  std::memcpy(&size, &bytes_[offset], sizeof size);
  const auto kind = std::to_integer<std::uint8_t>(bytes_[offset + sizeof size]);
  if (kind == kWrapMark) return {kind, {}, capacity() - offset};
  return {kind, {&bytes_[offset + kHeaderBytes], size}, entrySpan(size)};
}

void PayloadRing::writeHeader(std::size_t offset, std::uint8_t kind, std::size_t size) noexcept {
  const auto size32 = static_cast<std::uint32_t>(size);
  std::memcpy(&bytes_[offset], &size32, sizeof size32);
  bytes_[offset + sizeof size32] = std::byte{kind};
}

}  // namespace hostloom::names
