#pragma once
// What a flow collector counted since it started, as plain values: the
// collector fills it, the server shows it, and neither sees the other.
#include <cstdint>
#include <string>
#include <vector>

namespace hostloom {

// One exporter: a UDP sender (address and source port) and what it sent.
struct ExporterStats {
  std::string address;  // the sender's address text
  std::uint16_t port = 0;
  std::uint16_t version = 0;           // of its latest message: 5, 9 or 10
  std::vector<std::uint32_t> domains;  // observation domains heard from it
  std::uint64_t datagrams = 0;
  std::uint64_t records = 0;  // flow records decoded
  std::uint64_t packets = 0;  // and the packets and bytes they count
  std::uint64_t bytes = 0;
  std::uint64_t templates = 0;  // templates held now, options templates included
  std::uint64_t gaps = 0;       // records estimated lost, from its sequence numbers
  std::uint64_t restarts = 0;   // times its sequence numbers went back
  std::uint64_t malformed = 0;  // datagrams that could not be read to their end
  std::uint64_t refused = 0;    // sets and templates refused: data before template, bounds
};

struct CollectorStats {
  std::vector<std::string> listening;  // "udp/4739", "udp/[::1]:2055"
  std::uint64_t datagrams = 0;         // received, refused ones included
  // Datagrams from senders outside the accepted ranges, or that found the
  // exporter table full.
  std::uint64_t refusedSenders = 0;
  std::uint64_t notFlows = 0;  // too short, or of no version a flow exporter speaks
  std::vector<ExporterStats> exporters;
};

}  // namespace hostloom
