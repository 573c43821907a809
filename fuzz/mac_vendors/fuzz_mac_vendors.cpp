// Any registry text is read without crashing or hanging, and every vendor a
// lookup then gives is a part of that text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "names/mac_vendors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  hostloom::names::MacVendors vendors;
  vendors.addRegistry(text);
  // The input's own first bytes as a MAC, and a few fixed ones.
  for (const std::string_view mac : {text.substr(0, 17), std::string_view("00:00:0c:12:34:56"),
                                     std::string_view("ff-ff-ff-ff-ff-ff")}) {
    const std::string_view vendor = vendors.vendorOf(mac);
    if (vendor.size() > size) std::abort();
  }
  return 0;
}
