#pragma once
// Domain names as they travel in DNS messages, read into a fixed buffer.
// Every length, label and compression pointer comes from the wire, so each
// is checked: a pointer may only point back, before the name that uses it
// (which also makes loops impossible), a label is at most 63 bytes, and the
// whole name at most 255.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace hostloom::names {

inline constexpr std::size_t kMaxWireName = 255;
inline constexpr std::size_t kMaxLabel = 63;
// The text of a 255-byte name, every byte escaped as \DDD at worst.
inline constexpr std::size_t kMaxNameText = kMaxWireName * 4;

// A name in uncompressed wire form: length-prefixed labels, ending with the
// empty root label.
struct WireName {
  // Only the first `length` bytes are ever read. Left unset: a message's
  // reader holds some thirty of these, and clearing them for every answer
  // cost more than reading it.
  std::array<std::uint8_t, kMaxWireName> bytes;
  std::size_t length = 0;

  std::span<const std::uint8_t> view() const noexcept { return {bytes.data(), length}; }
};

// Reads the name at `offset` of `message` into `out` and moves `offset` past
// the name's bytes in place (a pointer's two, not what it points to). False,
// `offset` unspecified, for a name that breaks any of the rules above or
// runs off the message.
bool readName(std::span<const std::byte> message, std::size_t& offset, WireName& out) noexcept;

// Moves `offset` past the name there without keeping it; same checks.
bool skipName(std::span<const std::byte> message, std::size_t& offset) noexcept;

// DNS compares names without regard to ASCII case.
bool sameName(const WireName& a, const WireName& b) noexcept;

// Dotted text without the final dot, in `out` (kMaxNameText bytes): bytes
// outside printable ASCII and those that would read as syntax ('.', '\\')
// are written as \DDD or \. ; bytes of 0x80 and above (UTF-8 names of
// multicast DNS) stay as they are. Empty for the root.
std::string_view nameText(const WireName& name, std::span<char, kMaxNameText> out) noexcept;

}  // namespace hostloom::names
