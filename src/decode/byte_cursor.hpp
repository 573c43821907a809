#pragma once
// A forward reader over captured bytes that cannot step outside them.
// Frames are unaligned and may be cut anywhere, so every read is checked
// against the end and copies the bytes out instead of aliasing them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace hostloom::decode {

class ByteCursor {
 public:
  constexpr ByteCursor() noexcept = default;
  explicit constexpr ByteCursor(std::span<const std::byte> bytes) noexcept
      : bytes_(bytes.data()), size_(bytes.size()) {}

  constexpr std::size_t remaining() const noexcept { return size_ - position_; }
  // How far the cursor is from the start of the bytes it was made over.
  constexpr std::size_t offset() const noexcept { return position_; }
  constexpr bool has(std::size_t count) const noexcept { return count <= remaining(); }
  constexpr bool empty() const noexcept { return remaining() == 0; }

  // Reads at `offset` past the current position; 0 when out of bounds, so
  // callers that first checked has() never see the fallback.
  std::uint8_t u8(std::size_t offset = 0) const noexcept {
    return offset < remaining() ? std::to_integer<std::uint8_t>(bytes_[position_ + offset]) : 0;
  }
  std::uint16_t be16(std::size_t offset = 0) const noexcept {
    return static_cast<std::uint16_t>(u8(offset) << 8 | u8(offset + 1));
  }
  std::uint16_t le16(std::size_t offset = 0) const noexcept {
    return static_cast<std::uint16_t>(u8(offset + 1) << 8 | u8(offset));
  }
  std::uint32_t be32(std::size_t offset = 0) const noexcept {
    return std::uint32_t{be16(offset)} << 16 | be16(offset + 2);
  }
  std::uint32_t le32(std::size_t offset = 0) const noexcept {
    return std::uint32_t{le16(offset + 2)} << 16 | le16(offset);
  }

  // Copies `out.size()` bytes from `offset`; false (and nothing copied) when
  // they were not all captured.
  bool copy(std::size_t offset, std::span<std::uint8_t> out) const noexcept {
    if (offset > remaining() || out.size() > remaining() - offset) return false;
    if (!out.empty()) std::memcpy(out.data(), bytes_ + position_ + offset, out.size());
    return true;
  }

  // Moves past `count` bytes; false (and no move) when fewer remain.
  bool skip(std::size_t count) noexcept {
    if (!has(count)) return false;
    position_ += count;
    return true;
  }

  // Forgets bytes beyond the first `count` ahead, e.g. link-layer padding
  // after an IP datagram. Never grows the view.
  void limit(std::size_t count) noexcept {
    if (count < remaining()) size_ = position_ + count;
  }
  // Forgets the last `count` bytes, e.g. a trailing frame check sequence.
  void dropTail(std::size_t count) noexcept {
    size_ = count < remaining() ? size_ - count : position_;
  }

 private:
  const std::byte* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t position_ = 0;
};

}  // namespace hostloom::decode
