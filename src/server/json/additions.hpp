#pragma once
// What a page or a /graph request asks for beside the graph's own members,
// named in a comma-separated list ("with=bytes,conversations"). Nothing asked: every
// message keeps its plain form, byte for byte, so a page that knows only
// that form never meets a member it does not expect.
#include <optional>
#include <string_view>

namespace hostloom::server::json {

struct Additions {
  bool bytes = false;          // "bytes" on every node and edge object
  bool conversations = false;  // a "conversations" list beside nodes and edges

  bool any() const { return bytes || conversations; }
  friend bool operator==(const Additions&, const Additions&) = default;
};

// The additions a list names; nothing when it names one this build does not
// know, so a mistyped request is refused rather than answered plainly. An
// empty list asks for nothing.
std::optional<Additions> parseAdditions(std::string_view list);

// The additions a request's query asks for in its "with" parameter
// ("with=bytes,conversations", the commas sent plain or as %2C); other
// parameters are left to others. Nothing asked: none. A list naming an
// unknown addition: nothing.
std::optional<Additions> additionsFromQuery(std::string_view rawQuery);

}  // namespace hostloom::server::json
