#pragma once
// The names under which DNS files addresses: d.c.b.a.in-addr.arpa for IPv4
// and 32 nibbles, last first, under ip6.arpa for IPv6.
#include <optional>

#include "names/dns_name.hpp"
#include "names/host_address.hpp"

namespace hostloom::names {

// The address a reverse name stands for; none for any other name, and for
// a partial one (a network, not a host).
std::optional<HostAddress> reverseNameAddress(const WireName& name) noexcept;

}  // namespace hostloom::names
