#pragma once
// The decoder's users print its addresses with the common text forms; they
// are named here in the decoder's namespace too.
#include "common/address_text.hpp"

namespace hostloom::decode {

using hostloom::formatIp;
using hostloom::formatMac;
using hostloom::kMacText;
using hostloom::kMaxIpText;

}  // namespace hostloom::decode
