#pragma once
// What a page may ask of the capture side, and how it ended: the one request
// the server hands over and the capture loop takes between two reads. Both
// rooms speak it, so it lives on the floor.
#include <functional>
#include <string>
#include <variant>

namespace hostloom {

// Capture on the interface of this description from now on.
struct InterfaceSwitch {
  std::string description;
};

// This capture filter for every handle from now on; empty text: none.
struct FilterChange {
  std::string expression;
};

using CaptureRequest = std::variant<InterfaceSwitch, FilterChange>;

// How a request ended, in the terms of its answer.
struct CaptureOutcome {
  enum class Kind {
    Done,     // capture runs on the interface, or the filter is in force
    Refused,  // not taken: an unknown interface, a filter that does not
              // compile; capture goes on as it was
    Failed,   // taken and not done (the device would not open, capture has
              // ended, no capture side to take it)
  };
  Kind kind = Kind::Done;
  std::string reason;  // plain text for the client; empty when done
};

// Called once, on any thread, possibly long after the request. It must not
// wait for anything: the capture thread calls it.
using CaptureReply = std::function<void(CaptureOutcome)>;

}  // namespace hostloom
