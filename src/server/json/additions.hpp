#pragma once
// What a page or a /graph request asks for beside the graph's own members,
// named in a comma-separated list ("with=bytes"). Nothing asked: every
// message keeps its plain form, byte for byte, so a page that knows only
// that form never meets a member it does not expect.
#include <optional>
#include <string_view>

namespace hostloom::server::json {

struct Additions {
  bool bytes = false;  // "bytes" on every node and edge object

  bool any() const { return bytes; }
  friend bool operator==(const Additions&, const Additions&) = default;
};

// The additions a list names; nothing when it names one this build does not
// know, so a mistyped request is refused rather than answered plainly. An
// empty list asks for nothing.
std::optional<Additions> parseAdditions(std::string_view list);

}  // namespace hostloom::server::json
