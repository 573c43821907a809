#include "dns_builder.hpp"

#include <arpa/inet.h>

#include <array>
#include <stdexcept>

#include "common/address_text.hpp"

namespace hostloom::names::testing {
namespace {

// Parses into room for an IPv6 address and returns the first 4 bytes for AF_INET, else all 16.
// Text that does not parse throws, so a mistyped address stops the test.
std::vector<std::uint8_t> addressBytes(int family, std::string_view text) {
  std::array<std::uint8_t, 16> buffer{};
  if (inet_pton(family, std::string(text).c_str(), buffer.data()) != 1) {
    throw std::invalid_argument("bad address in a test: " + std::string(text));
  }
  return {buffer.begin(), buffer.begin() + (family == AF_INET ? 4 : 16)};
}

}  // namespace

// Writes each label behind its length and ends with a zero byte: "a.bc" becomes 1 'a' 2 'b' 'c' 0.
// An empty name gives just the zero, the DNS root. Labels must keep to the DNS limit of 63 bytes.
std::vector<std::uint8_t> wireName(std::string_view dotted) {
  std::vector<std::uint8_t> wire;
  while (!dotted.empty()) {
    const std::size_t dot = dotted.find('.');
    const std::string_view label = dotted.substr(0, dot);
    wire.push_back(static_cast<std::uint8_t>(label.size()));
    wire.insert(wire.end(), label.begin(), label.end());
    dotted = dot == std::string_view::npos ? std::string_view{} : dotted.substr(dot + 1);
  }
  wire.push_back(0);
  return wire;
}

DnsBuilder& DnsBuilder::header(std::uint16_t flags, std::uint16_t questions, std::uint16_t answers,
                               std::uint16_t authorities, std::uint16_t additionals) {
  // Six 16-bit fields make the 12 bytes of a DNS header; the first is a fixed message ID.
  return be16(0x1234).be16(flags).be16(questions).be16(answers).be16(authorities).be16(additionals);
}

DnsBuilder& DnsBuilder::raw(std::initializer_list<std::uint8_t> values) {
  bytes_.insert(bytes_.end(), values);
  return *this;
}

DnsBuilder& DnsBuilder::be16(std::uint16_t value) {
  // High byte first, as on the wire: 443 becomes 0x01 0xBB.
  bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
  bytes_.push_back(static_cast<std::uint8_t>(value));
  return *this;
}

DnsBuilder& DnsBuilder::name(std::string_view dotted) {
  const auto wire = wireName(dotted);
  bytes_.insert(bytes_.end(), wire.begin(), wire.end());
  return *this;
}

DnsBuilder& DnsBuilder::question(std::string_view owner, std::uint16_t type) {
  return name(owner).be16(type).be16(1);
}

DnsBuilder& DnsBuilder::recordTail(std::uint16_t type, const std::vector<std::uint8_t>& data) {
  // After the type come class 1 (Internet), a 32-bit lifetime of 300 seconds written as two
  // halves, and the data length.
  be16(type).be16(1).be16(0).be16(300).be16(static_cast<std::uint16_t>(data.size()));
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

DnsBuilder& DnsBuilder::a(std::string_view owner, std::string_view address) {
  return name(owner).recordTail(kTypeA, addressBytes(AF_INET, address));
}

DnsBuilder& DnsBuilder::aaaa(std::string_view owner, std::string_view address) {
  return name(owner).recordTail(kTypeAaaa, addressBytes(AF_INET6, address));
}

DnsBuilder& DnsBuilder::cname(std::string_view owner, std::string_view target) {
  return name(owner).recordTail(kTypeCname, wireName(target));
}

DnsBuilder& DnsBuilder::ptr(std::string_view owner, std::string_view target) {
  return name(owner).recordTail(kTypePtr, wireName(target));
}

std::vector<std::uint8_t> dhcpMessage(std::uint8_t op, std::string_view clientAddress,
                                      std::initializer_list<std::uint8_t> options) {
  // 236 bytes of fixed fields plus the 4-byte cookie; fields not set below stay zero.
  std::vector<std::uint8_t> message(240, 0);
  message[0] = op;
  message[1] = 1;  // Ethernet
  message[2] = 6;
  const auto client = addressBytes(AF_INET, clientAddress);
  // Offset 12 is the client's own address field.
  std::copy(client.begin(), client.end(), message.begin() + 12);
  const std::array<std::uint8_t, 4> cookie{0x63, 0x82, 0x53, 0x63};
  std::copy(cookie.begin(), cookie.end(), message.begin() + 236);
  message.insert(message.end(), options);
  // The end option, which closes the list, so callers leave it out of options.
  message.push_back(255);
  return message;
}

void RecordingSink::learn(const HostAddress& address, std::string_view name) {
  std::array<char, hostloom::kMaxIpText> text{};
  const std::size_t length = hostloom::formatIp(address.version, address.bytes, text.data());
  learned.emplace_back(std::string(text.data(), length), std::string(name));
}

}  // namespace hostloom::names::testing
