#pragma once
// Whether an address text counts as the local network's, by the page's own
// rule, so an export and the page colour the same hosts alike: private IPv4
// ranges (10/8, 172.16/12, 192.168/16) are internal; everything else,
// IPv6, loopback and link-local included, is external.
#include <string_view>

namespace hostloom::server::graphml {

bool isInternalAddress(std::string_view address);

}  // namespace hostloom::server::graphml
