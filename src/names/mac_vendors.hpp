#pragma once
// The organisation a hardware address was assigned to, from the IEEE
// registries as Debian's ieee-data installs them: MA-L (24-bit prefixes),
// MA-M (28-bit) and MA-S (36-bit). Read once at start; a lookup allocates
// nothing and takes the longest prefix that matches. Missing files simply
// leave their registry empty.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hostloom::names {

// Where Debian's ieee-data keeps the registries.
inline constexpr std::string_view kIeeeDataDirectory = "/usr/share/ieee-data";

class MacVendors {
 public:
  MacVendors() = default;
  // oui.csv, mam.csv and oui36.csv in `directory`, those of them that exist.
  static MacVendors fromDirectory(const std::filesystem::path& directory);
  // One registry file's text (its CSV form: Registry,Assignment,Organization
  // Name,Organization Address); rows it cannot read are skipped.
  void addRegistry(std::string_view csv);

  // The vendor of a MAC in text form ("aa:bb:cc:dd:ee:ff", either case,
  // ":" or "-"); empty when it is unknown or not a MAC. The view lives as
  // long as this table.
  std::string_view vendorOf(std::string_view mac) const;
  std::size_t size() const { return size_; }

 private:
  struct Entry {
    std::uint64_t prefix;  // the assigned bits, left-aligned in 48
    std::uint32_t nameAt;  // in names_
    std::uint32_t nameSize;
  };
  void add(std::string_view assignment, std::string_view organisation);

  std::string names_;
  // MA-S, MA-M, MA-L: longest prefix first, each sorted by prefix.
  std::array<std::vector<Entry>, 3> registries_;
  std::size_t size_ = 0;
};

// The 48 bits of a MAC in text form, or none.
std::optional<std::uint64_t> macBits(std::string_view mac);

}  // namespace hostloom::names
