#pragma once
// How the server reaches the capture side: the interfaces there are right
// now, and a switch that reports how it ended.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/capture_stats.hpp"
#include "common/result.hpp"

namespace hostloom::server {

// How a requested switch ended.
struct SelectionOutcome {
  enum class Kind {
    Capturing,         // capture runs on it (or already did)
    UnknownInterface,  // not among the interfaces there are now; capture untouched
    OpenFailed,        // it exists but could not be opened; capture waits
  };
  Kind kind = Kind::Capturing;
  std::string reason;  // plain text for the client; empty when capturing
};

// Called once, on any thread, possibly long after the request.
using SelectionReply = std::function<void(SelectionOutcome)>;

// How a requested capture filter ended.
struct FilterOutcome {
  enum class Kind {
    Set,          // in force now (an empty text: no filter)
    Refused,      // libpcap did not compile it; the filter in force stays
    Unavailable,  // no capture side to take it
  };
  Kind kind = Kind::Set;
  std::string reason;  // libpcap's message, or why there is no capture side
};

using FilterReply = std::function<void(FilterOutcome)>;

struct InterfaceSelector {
  // The interface descriptions, listed anew on each call; cheap enough for
  // a request.
  std::function<Result<std::vector<std::string>>()> list;
  // Hands a description towards the capture loop. May wait until the loop
  // takes it, so never called on an I/O thread; `reply` may come later.
  std::function<void(std::string, SelectionReply)> select;
  // The capture filter in force; empty when there is none. Unset: the server
  // answers that there is none and refuses changes.
  std::function<std::string()> filterInForce = {};
  // Hands a filter text to the capture side, like `select`.
  std::function<void(std::string, FilterReply)> setFilter = {};
  // The capture's counters now; any thread may call it, cheaply. Unset: the
  // server answers that nothing is captured.
  std::function<CaptureStats()> stats = {};
  // The description of the interface captured now; none while nothing is.
  // A page that loads shows it rather than moving capture elsewhere. Unset:
  // nothing is captured.
  std::function<std::optional<std::string>()> captured = {};
};

}  // namespace hostloom::server
