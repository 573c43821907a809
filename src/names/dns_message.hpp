#pragma once
// What a DNS, multicast DNS or LLMNR response (they share one message
// format) says about hosts: A and AAAA records give the address of the name
// asked, followed back through CNAME records to it; PTR records under
// in-addr.arpa and ip6.arpa give the name of an address. Answers and
// additional records count; authority records only name servers of zones.
#include <cstddef>
#include <span>

#include "names/name_sink.hpp"

namespace hostloom::names {

// Reads one message (no TCP length prefix) and tells `sink` each pair it
// learns, in message order. Queries, failed answers and malformed records
// give nothing; a record cut off ends the reading, and what came before it
// still counts. Allocates nothing itself; what `sink` does is its own.
void readDnsMessage(std::span<const std::byte> message, NameSink& sink);

}  // namespace hostloom::names
