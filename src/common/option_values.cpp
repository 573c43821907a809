#include "common/option_values.hpp"

#include <charconv>
#include <system_error>

namespace hostloom {

Result<std::size_t> parseCount(std::string_view text) {
  if (text.empty()) return failure("not a number");
  // from_chars would take a leading '-' for signed types only, but say the
  // same thing for every character that is not a digit.
  for (const char c : text) {
    if (c < '0' || c > '9') return failure("not a number");
  }
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return failure("too large");
  if (error != std::errc{} || end != text.data() + text.size()) return failure("not a number");
  return value;
}

}  // namespace hostloom
