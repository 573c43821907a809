#pragma once
// Where the readers put what they learn. The name is valid for the call
// only: it lives in the reader's own buffer.
#include <string_view>

#include "names/host_address.hpp"

namespace hostloom::names {

class NameSink {
 public:
  virtual ~NameSink() = default;
  virtual void learn(const HostAddress& address, std::string_view name) = 0;
};

}  // namespace hostloom::names
