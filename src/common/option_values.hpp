#pragma once
// Readers for option values, shared by every program's option table.
#include <cstddef>
#include <string_view>

#include "common/result.hpp"

namespace hostloom {

// A count written as plain decimal digits: no sign, no spaces, no suffix,
// and no larger than the largest size the program can hold.
Result<std::size_t> parseCount(std::string_view text);

}  // namespace hostloom
