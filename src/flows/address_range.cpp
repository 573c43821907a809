#include "flows/address_range.hpp"

#include <charconv>
#include <string>

#include "flows/collect_address.hpp"

namespace hostloom::flows {

Result<AddressRange> AddressRange::parse(std::string_view text) {
  const std::size_t slash = text.find('/');
  const Result<IpAddress> base = parseIpAddress(text.substr(0, slash));
  if (!base) return failure(base.error());
  const unsigned most = base->version == 4 ? 32 : 128;
  unsigned prefix = most;
  if (slash != std::string_view::npos) {
    const std::string_view bits = text.substr(slash + 1);
    const auto [end, error] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
    if (error != std::errc{} || end != bits.data() + bits.size() || bits.empty() || prefix > most) {
      return failure("not a prefix length: " + std::string(bits));
    }
  }
  AddressRange range;
  range.base_ = *base;
  range.prefix_ = prefix;
  return range;
}

bool AddressRange::contains(const IpAddress& address) const noexcept {
  if (address.version != base_.version) return false;
  for (unsigned bit = 0; bit < prefix_; ++bit) {
    const unsigned byte = bit / 8;
    const auto mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
    if ((address.bytes[byte] & mask) != (base_.bytes[byte] & mask)) return false;
  }
  return true;
}

}  // namespace hostloom::flows
