#pragma once
// Builds DNS and DHCP payloads for the name reader's tests, record by
// record, with room to break any of them on purpose.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "names/name_sink.hpp"

namespace hostloom::names::testing {

inline constexpr std::uint16_t kResponse = 0x8400;  // QR and AA, opcode 0, no error
inline constexpr std::uint16_t kQuery = 0x0100;
inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeCname = 5;
inline constexpr std::uint16_t kTypePtr = 12;
inline constexpr std::uint16_t kTypeAaaa = 28;

class DnsBuilder {
 public:
  DnsBuilder& header(std::uint16_t flags, std::uint16_t questions, std::uint16_t answers,
                     std::uint16_t authorities = 0, std::uint16_t additionals = 0);
  DnsBuilder& raw(std::initializer_list<std::uint8_t> values);
  DnsBuilder& be16(std::uint16_t value);
  // Labels of a dotted name, then the root label.
  DnsBuilder& name(std::string_view dotted);
  DnsBuilder& question(std::string_view owner, std::uint16_t type = kTypeA);
  // The record's fixed part after an owner name written by the caller.
  DnsBuilder& recordTail(std::uint16_t type, const std::vector<std::uint8_t>& data);
  DnsBuilder& a(std::string_view owner, std::string_view address);
  DnsBuilder& aaaa(std::string_view owner, std::string_view address);
  DnsBuilder& cname(std::string_view owner, std::string_view target);
  DnsBuilder& ptr(std::string_view owner, std::string_view target);

  std::size_t size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

std::vector<std::uint8_t> wireName(std::string_view dotted);

// A DHCP client message: `op` 1 for a request, the client address (ciaddr),
// then the options as given (code, length, value...), then the end option.
std::vector<std::uint8_t> dhcpMessage(std::uint8_t op, std::string_view clientAddress,
                                      std::initializer_list<std::uint8_t> options);

using Learned = std::vector<std::pair<std::string, std::string>>;  // address text, name

// Keeps every pair it is told, in order, the address as text.
class RecordingSink final : public NameSink {
 public:
  void learn(const HostAddress& address, std::string_view name) override;
  Learned learned;
};

}  // namespace hostloom::names::testing
