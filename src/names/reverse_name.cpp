/*
 * Turns a reverse-lookup name back into the address it stands for. A walk hands out the labels in
 * order; the IPv4 and IPv6 parsers each take a fixed number of them, fill the address from its
 * last byte to its first, and then require the exact suffix and the root. The first label that
 * does not fit ends the attempt with no address.
 */
#include "names/reverse_name.hpp"

#include <span>

#include "names/dns_name.hpp"

namespace hostloom::names {
namespace {

constexpr std::size_t kIpv4Labels = 4;
constexpr std::size_t kIpv6Nibbles = 32;

// Walks the labels of a whole wire name one at a time.
class LabelWalk {
 public:
  explicit LabelWalk(const WireName& name) noexcept : name_(name) {}

  // The next label, empty at the root (or past a malformed end).
  std::span<const std::uint8_t> next() noexcept {
    if (position_ >= name_.length) return {};
    const std::size_t length = name_.bytes[position_];
    // The length byte and its label must both fit: with 4 bytes left, a length of 3 passes and 4
    // does not.
    if (length >= name_.length - position_) return {};
    const std::span<const std::uint8_t> label(name_.bytes.data() + position_ + 1, length);
    position_ += length + 1;
    return label;
  }

 private:
  // Held by reference, so the name must outlive the walk.
  const WireName& name_;
  std::size_t position_ = 0;
};

// Only the label is lowered, so `expected` must be given in lower case.
bool isLabel(std::span<const std::uint8_t> label, std::string_view expected) noexcept {
  if (label.size() != expected.size()) return false;
  for (std::size_t i = 0; i < label.size(); ++i) {
    const std::uint8_t c = label[i];
    const auto lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower != expected[i]) return false;
  }
  return true;
}

// The two labels that end the name, then the root.
bool endsWith(LabelWalk& walk, std::string_view first, std::string_view second) noexcept {
  // The order of the calls matters, as each one moves the walk on; the last makes sure no label
  // follows the suffix.
  return isLabel(walk.next(), first) && isLabel(walk.next(), second) && walk.next().empty();
}

std::optional<std::uint8_t> decimalOctet(std::span<const std::uint8_t> label) noexcept {
  // Three digits at most keep the value below 1000, so the sum cannot overflow before the range
  // check.
  if (label.empty() || label.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (const std::uint8_t c : label) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

std::optional<std::uint8_t> hexNibble(std::span<const std::uint8_t> label) noexcept {
  if (label.size() != 1) return std::nullopt;
  const std::uint8_t c = label[0];
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

std::optional<HostAddress> ipv4Reverse(const WireName& name) noexcept {
  LabelWalk walk(name);
  HostAddress address{4, {}};
  for (std::size_t i = 0; i < kIpv4Labels; ++i) {
    const auto octet = decimalOctet(walk.next());
    if (!octet) return std::nullopt;
    // Labels come last octet first: for 4.3.2.1.in-addr.arpa the "4" goes to bytes[3] and the "1"
    // to bytes[0], giving 1.2.3.4.
    address.bytes[kIpv4Labels - 1 - i] = *octet;
  }
  if (!endsWith(walk, "in-addr", "arpa")) return std::nullopt;
  return address;
}

std::optional<HostAddress> ipv6Reverse(const WireName& name) noexcept {
  LabelWalk walk(name);
  HostAddress address{6, {}};
  for (std::size_t i = 0; i < kIpv6Nibbles; ++i) {
    const auto nibble = hexNibble(walk.next());
    if (!nibble) return std::nullopt;
    const std::size_t fromStart = kIpv6Nibbles - 1 - i;
    // An even place counted from the start is the high half of a byte. The first label (i = 0) has
    // place 31, the low half of bytes[15]; the second has place 30, its high half.
    const int shift = fromStart % 2 == 0 ? 4 : 0;
    address.bytes[fromStart / 2] |= static_cast<std::uint8_t>(*nibble << shift);
  }
  if (!endsWith(walk, "ip6", "arpa")) return std::nullopt;
  return address;
}

}  // namespace

std::optional<HostAddress> reverseNameAddress(const WireName& name) noexcept {
  // Each attempt starts a fresh walk from the first label, and the suffixes differ, so no name can
  // match both.
  if (auto v4 = ipv4Reverse(name)) return v4;
  return ipv6Reverse(name);
}

}  // namespace hostloom::names
