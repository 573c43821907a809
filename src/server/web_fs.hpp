#pragma once
// The page served at "/", embedded into the executable at build time.
#include <string_view>

namespace hostloom::server {

struct WebFS {
  std::string_view indexHtml;  // static storage; lives as long as the process
};

}  // namespace hostloom::server
