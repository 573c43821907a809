#pragma once
// How long a connection may keep the server waiting at each step. A client
// that is slow but moving is never cut; one that stops is.
#include <chrono>

namespace hostloom::server {

using namespace std::chrono_literals;

struct ConnectionDeadlines {
  std::chrono::milliseconds header{10s};      // from a request's first byte to its last header byte
  std::chrono::milliseconds body{30s};        // from the end of the header to the end of the body
  std::chrono::milliseconds idle{60s};        // waiting for the first byte of the next request
  std::chrono::milliseconds writeStall{10s};  // an answer whose bytes stop moving
  std::chrono::milliseconds handshake{10s};   // the WebSocket upgrade's own answer
  // A request arriving for longer than this may be closed to make room in a
  // full connection budget; a script's or a page's own takes milliseconds.
  std::chrono::milliseconds headStart{1s};
};

}  // namespace hostloom::server
