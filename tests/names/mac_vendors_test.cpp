#include "names/mac_vendors.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace hostloom::names {
namespace {

struct Known {
  const char* mac;
  const char* vendor;
};

// Prefixes of each registry as Debian's ieee-data lists them; the MA-M and
// MA-S ones sit inside MA-L blocks of the registration authority itself, so
// the longest prefix must win.
TEST(MacVendorsTest, KnownPrefixesOfTheInstalledRegistriesNameTheirVendors) {
  if (!std::filesystem::exists(std::filesystem::path(kIeeeDataDirectory) / "oui.csv")) {
    GTEST_SKIP() << "ieee-data is not installed (scripts/install.sh --test installs it)";
  }
  const MacVendors vendors = MacVendors::fromDirectory(kIeeeDataDirectory);
  EXPECT_GT(vendors.size(), 30'000U);
  const std::vector<Known> known{
      {"00:00:0c:12:34:56", "Cisco Systems, Inc"},
      {"B8:27:EB:00:00:01", "Raspberry Pi Foundation"},
      {"3c-5a-b4-aa-bb-cc", "Google, Inc."},
      {"00:1b:63:01:02:03", "Apple, Inc."},
      {"20:85:93:d1:23:45", "Shanghai Kenmyond Industrial Network Equipment Co.,Ltd"},
      {"20:85:93:b1:23:45", "IOG Products LLC"},
      {"70:b3:d5:03:a1:23", "Ochno AB"},
      {"70:b3:d5:f2:f0:00", "TELEPLATFORMS"},
  };
  for (const Known& k : known) {
    EXPECT_EQ(vendors.vendorOf(k.mac), k.vendor) << k.mac;
  }
}

TEST(MacVendorsTest, RowsAreReadAsCsvAndTheLongestPrefixWins) {
  MacVendors vendors;
  vendors.addRegistry(
      "Registry,Assignment,Organization Name,Organization Address\n"
      "MA-L,A1B2C3,\"Quoted, Inc.\",\"Street 1, Town\"\r\n"
      "MA-L,D4E5F6,  Spaced Ltd  ,Road\n"
      "MA-M,A1B2C3D,\"Says \"\"hi\"\"\",\n"
      "MA-S,A1B2C3D4E,Smallest,\n"
      "MA-L,XYZ123,Not hex,\n"
      "MA-L,12345,Too short,\n"
      "MA-L,123456,,\n"
      "IAB,0050C2,Old registry,\n"
      "broken line\n");
  EXPECT_EQ(vendors.size(), 4U);
  const std::vector<Known> cases{
      {"a1:b2:c3:00:00:00", "Quoted, Inc."},
      {"d4:e5:f6:ff:ff:ff", "Spaced Ltd"},
      {"a1:b2:c3:d0:00:00", "Says \"hi\""},
      {"a1:b2:c3:d4:e0:00", "Smallest"},
      {"a1:b2:c3:d4:f0:00", "Says \"hi\""},
      {"12:34:56:00:00:00", ""},
      {"00:50:c2:00:00:00", ""},
      {"a1:b2:c3:00:00", ""},
      {"a1:b2:c3:00:00:0g", ""},
      {"a1b2c3000000xyzzy", ""},
      {"", ""},
  };
  for (const Known& k : cases) {
    EXPECT_EQ(vendors.vendorOf(k.mac), k.vendor) << k.mac;
  }
}

TEST(MacVendorsTest, AMissingDirectoryGivesNoVendorsAndNoError) {
  const MacVendors vendors = MacVendors::fromDirectory("/nonexistent/ieee-data");
  EXPECT_EQ(vendors.size(), 0U);
  EXPECT_EQ(vendors.vendorOf("00:00:0c:12:34:56"), "");
}

}  // namespace
}  // namespace hostloom::names
