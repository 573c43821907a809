#pragma once
// An address range in CIDR form ("198.18.7.0/24", "2001:db8:7::/64", or one
// address), as --collect-from names the exporters a collector accepts.
#include <cstdint>
#include <string_view>

#include "common/net_address.hpp"
#include "common/result.hpp"

namespace hostloom::flows {

class AddressRange {
 public:
  // A bare address is a range of one.
  static Result<AddressRange> parse(std::string_view text);

  bool contains(const IpAddress& address) const noexcept;

 private:
  IpAddress base_;
  unsigned prefix_ = 0;  // bits
};

}  // namespace hostloom::flows
