#pragma once
// Payloads that may name hosts, on their way from the capture thread to the
// thread that reads them: one writer, one reader, no lock. The bytes live in
// one buffer allocated up front; a payload goes in whole, or, while there
// is no room for it, not at all.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "names/name_reader.hpp"

namespace hostloom::names {

class PayloadRing {
 public:
  // No DNS or DHCP message is longer: TCP frames DNS with a 16-bit length,
  // and a UDP datagram's length field is 16 bits too.
  static constexpr std::size_t kLargestPayload = 65535;

  // Holds `capacity` bytes of payloads and their headers, rounded up to a
  // power of two, at least enough for the largest payload twice over.
  explicit PayloadRing(std::size_t capacity);

  // The writer's side. False when there is no room for it now, and for a
  // payload past kLargestPayload.
  bool tryPush(NamePayload kind, std::span<const std::byte> payload) noexcept;

  // The reader's side: hands every payload queued when called to
  // read(kind, bytes), oldest first; each one's room is freed once `read`
  // returns. How many it read.
  template <typename Read>
  std::size_t drain(Read&& read) {
    std::uint64_t position = readPosition_.load(std::memory_order_relaxed);
    const std::uint64_t end = writePosition_.load(std::memory_order_acquire);
    std::size_t count = 0;
    while (position != end) {
      const Entry entry = entryAt(position);
      if (entry.kind != kWrapMark) {
        read(static_cast<NamePayload>(entry.kind), entry.payload);
        ++count;
      }
      position += entry.span;
      readPosition_.store(position, std::memory_order_release);
    }
    return count;
  }

  // Either side; exact on the reader's.
  bool empty() const noexcept {
    return readPosition_.load(std::memory_order_acquire) == writePosition_.load();
  }

  std::size_t capacity() const noexcept { return mask_ + 1; }

 private:
  // Tells the reader that the rest of the buffer is unused and the next
  // payload starts at its beginning.
  static constexpr std::uint8_t kWrapMark = 0xFF;

  struct Entry {
    std::uint8_t kind;
    std::span<const std::byte> payload;
    std::size_t span;  // bytes to the next entry
  };

  Entry entryAt(std::uint64_t position) const noexcept;
  void writeHeader(std::size_t offset, std::uint8_t kind, std::size_t size) noexcept;

  std::size_t mask_;
  std::unique_ptr<std::byte[]> bytes_;
  // Both only grow; a byte's place in the buffer is its position & mask_.
  // The write position is stored sequentially consistent: the hand-off's
  // wake-up of an idle reader relies on its order against the reader's
  // idle flag. Each side writes its own on a cache line of its own.
  alignas(64) std::atomic<std::uint64_t> writePosition_{0};
  // The read position as the writer last looked: the reader's line is
  // fetched again only when that much room does not suffice.
  std::uint64_t readSeenByWriter_ = 0;
  alignas(64) std::atomic<std::uint64_t> readPosition_{0};
};

}  // namespace hostloom::names
