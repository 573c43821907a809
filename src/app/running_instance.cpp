#include "app/running_instance.hpp"

#include <string_view>

namespace hostloom::app {

std::optional<std::string> loopbackPageUrl(const std::string& text) {
  std::string_view rest = text;
  constexpr std::string_view scheme = "http://";
  if (!rest.starts_with(scheme)) return std::nullopt;
  rest.remove_prefix(scheme.size());
  std::string_view host;
  for (const std::string_view loopback : {"127.0.0.1:", "[::1]:", "localhost:"}) {
    if (rest.starts_with(loopback)) host = loopback;
  }
  if (host.empty()) return std::nullopt;
  const std::string_view port = rest.substr(host.size());
  if (port.empty() || port.size() > 5 || port.front() == '0') return std::nullopt;
  unsigned number = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (number > 65535) return std::nullopt;
  return text;
}

}  // namespace hostloom::app
