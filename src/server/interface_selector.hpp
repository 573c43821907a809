#pragma once
// How the server asks the capture loop for another interface.
#include <functional>
#include <string>

namespace hostloom::server {

// Hands an interface description to the capture loop; returns once the loop
// has taken it, which may take a while. Never called on an I/O thread.
using InterfaceSelector = std::function<void(std::string)>;

}  // namespace hostloom::server
