#include "names/dns_name.hpp"

#include <algorithm>
#include <cstring>

#include "decode/byte_cursor.hpp"

namespace hostloom::names {
namespace {

constexpr std::uint8_t kPointerBits = 0xC0;

std::uint8_t lowerAscii(std::uint8_t c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c - 'A' + 'a') : c;
}

bool needsEscape(std::uint8_t c) noexcept {
  return c < 0x21 || c == 0x7F || c == '.' || c == '\\';
}

// Writes one label byte as text; returns the new end.
std::size_t appendLabelByte(std::uint8_t c, char* out, std::size_t end) noexcept {
  if (!needsEscape(c)) {
    out[end] = static_cast<char>(c);
    return end + 1;
  }
  out[end] = '\\';
  if (c == '.' || c == '\\') {
    out[end + 1] = static_cast<char>(c);
    return end + 2;
  }
  out[end + 1] = static_cast<char>('0' + c / 100);
  out[end + 2] = static_cast<char>('0' + c / 10 % 10);
  out[end + 3] = static_cast<char>('0' + c % 10);
  return end + 4;
}

// Writes one label as text; returns the new end. Almost every label needs
// no escape and goes over in one copy.
std::size_t appendLabel(std::span<const std::uint8_t> label, char* out, std::size_t end) noexcept {
  if (std::ranges::none_of(label, needsEscape)) {
    std::memcpy(out + end, label.data(), label.size());
    return end + label.size();
  }
  for (const std::uint8_t c : label) end = appendLabelByte(c, out, end);
  return end;
}

}  // namespace

bool readName(std::span<const std::byte> message, std::size_t& offset, WireName& out) noexcept {
  out.length = 0;
  std::size_t position = offset;
  // Every pointer must land before the labels that led to it: each jump goes
  // strictly backwards, so a name ends after at most `message.size()` jumps.
  std::size_t sequenceStart = offset;
  bool jumped = false;
  for (;;) {
    if (position >= message.size()) return false;
    const std::uint8_t length = decode::ByteCursor(message).u8(position);
    if ((length & kPointerBits) == kPointerBits) {
      if (position + 1 >= message.size()) return false;
      const std::size_t target = std::size_t{length & 0x3Fu} << 8 |
                                 std::size_t{decode::ByteCursor(message).u8(position + 1)};
      if (target >= sequenceStart) return false;
      if (!jumped) offset = position + 2;
      jumped = true;
      sequenceStart = target;
      position = target;
      continue;
    }
    // 0x40 and 0x80 mark label kinds that were never deployed.
    if (length > kMaxLabel) return false;
    const std::size_t labelBytes = std::size_t{1} + length;
    if (out.length + labelBytes > kMaxWireName) return false;
    if (labelBytes > message.size() - position) return false;
    std::memcpy(out.bytes.data() + out.length, message.data() + position, labelBytes);
    out.length += labelBytes;
    position += labelBytes;
    if (length == 0) {
      if (!jumped) offset = position;
      return true;
    }
  }
}

bool skipName(std::span<const std::byte> message, std::size_t& offset) noexcept {
  std::size_t wireLength = 0;
  for (;;) {
    if (offset >= message.size()) return false;
    const std::uint8_t length = decode::ByteCursor(message).u8(offset);
    if ((length & kPointerBits) == kPointerBits) {
      if (offset + 1 >= message.size()) return false;
      offset += 2;
      return true;
    }
    if (length > kMaxLabel) return false;
    const std::size_t labelBytes = std::size_t{1} + length;
    wireLength += labelBytes;
    if (wireLength > kMaxWireName || labelBytes > message.size() - offset) return false;
    offset += labelBytes;
    if (length == 0) return true;
  }
}

bool sameName(const WireName& a, const WireName& b) noexcept {
  if (a.length != b.length) return false;
  // Names that compression made share their bytes exactly, case and all.
  if (std::memcmp(a.bytes.data(), b.bytes.data(), a.length) == 0) return true;
  // Length bytes are at most 63, below 'A', so lowering them changes none.
  return std::ranges::equal(a.view(), b.view(), [](std::uint8_t x, std::uint8_t y) {
    return lowerAscii(x) == lowerAscii(y);
  });
}

std::string_view nameText(const WireName& name, std::span<char, kMaxNameText> out) noexcept {
  std::size_t end = 0;
  std::size_t position = 0;
  while (position < name.length) {
    const std::size_t length = name.bytes[position];
    // Only a name read by readName is whole; a hand-made one may lie.
    if (length == 0 || length >= name.length - position) break;
    if (end != 0) out[end++] = '.';
    end = appendLabel({name.bytes.data() + position + 1, length}, out.data(), end);
    position += length + 1;
  }
  return {out.data(), end};
}

}  // namespace hostloom::names
