#include "names/mac_vendors.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <sstream>

namespace hostloom::names {
namespace {

std::optional<unsigned> hexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// One CSV field at `at`, quotes undone into `field`; `at` moves past its
// comma. False at the end of the line.
bool nextField(std::string_view line, std::size_t& at, std::string& field) {
  field.clear();
  if (at > line.size()) return false;
  if (at < line.size() && line[at] == '"') {
    for (++at; at < line.size(); ++at) {
      if (line[at] != '"') {
        field += line[at];
      } else if (at + 1 < line.size() && line[at + 1] == '"') {
        field += '"';
        ++at;
      } else {
        ++at;
        break;
      }
    }
  } else {
    const std::size_t comma = std::min(line.find(',', at), line.size());
    field.assign(line.substr(at, comma - at));
    at = comma;
  }
  ++at;  // the comma, or past the end
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

constexpr std::array kRegistryBits{36U, 28U, 24U};  // longest first

}  // namespace

std::optional<std::uint64_t> macBits(std::string_view mac) {
  constexpr std::size_t kTextSize = 17;  // six pairs and five separators
  if (mac.size() != kTextSize) return std::nullopt;
  std::uint64_t bits = 0;
  for (std::size_t at = 0; at < kTextSize; at += 3) {
    const auto high = hexDigit(mac[at]);
    const auto low = hexDigit(mac[at + 1]);
    if (!high || !low) return std::nullopt;
    if (at + 2 < kTextSize && mac[at + 2] != ':' && mac[at + 2] != '-') return std::nullopt;
    bits = (bits << 8) | (*high << 4) | *low;
  }
  return bits;
}

MacVendors MacVendors::fromDirectory(const std::filesystem::path& directory) {
  MacVendors vendors;
  for (const char* file : {"oui.csv", "mam.csv", "oui36.csv"}) {
    vendors.addRegistry(readWhole(directory / file));
  }
  return vendors;
}

void MacVendors::addRegistry(std::string_view csv) {
  std::string registry;
  std::string assignment;
  std::string organisation;
  while (!csv.empty()) {
    // A quoted field may hold a line feed: a row ends at one outside quotes.
    std::size_t end = 0;
    bool quoted = false;
    while (end < csv.size() && (quoted || csv[end] != '\n')) {
      if (csv[end] == '"') quoted = !quoted;
      ++end;
    }
    const std::string_view line = csv.substr(0, end);
    csv.remove_prefix(std::min(end + 1, csv.size()));
    std::size_t at = 0;
    if (!nextField(line, at, registry) || !nextField(line, at, assignment) ||
        !nextField(line, at, organisation)) {
      continue;
    }
    if (registry == "MA-L" || registry == "MA-M" || registry == "MA-S") {
      add(assignment, trimmed(organisation));
    }
  }
  for (auto& entries : registries_) {
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.prefix < b.prefix; });
  }
}

void MacVendors::add(std::string_view assignment, std::string_view organisation) {
  const unsigned bits = static_cast<unsigned>(assignment.size()) * 4;
  const auto registry = std::find(kRegistryBits.begin(), kRegistryBits.end(), bits);
  if (registry == kRegistryBits.end() || organisation.empty()) return;
  std::uint64_t prefix = 0;
  for (const char c : assignment) {
    const auto digit = hexDigit(c);
    if (!digit) return;
    prefix = (prefix << 4) | *digit;
  }
  registries_[static_cast<std::size_t>(registry - kRegistryBits.begin())].push_back(
      {prefix << (48 - bits), static_cast<std::uint32_t>(names_.size()),
       static_cast<std::uint32_t>(organisation.size())});
  names_.append(organisation);
  ++size_;
}

std::string_view MacVendors::vendorOf(std::string_view mac) const {
  const std::optional<std::uint64_t> bits = macBits(mac);
  if (!bits) return {};
  for (std::size_t registry = 0; registry < kRegistryBits.size(); ++registry) {
    const unsigned width = kRegistryBits[registry];
    const std::uint64_t prefix = *bits >> (48 - width) << (48 - width);
    const std::vector<Entry>& entries = registries_[registry];
    const auto found =
        std::lower_bound(entries.begin(), entries.end(), prefix,
                         [](const Entry& entry, std::uint64_t key) { return entry.prefix < key; });
    if (found != entries.end() && found->prefix == prefix) {
      return std::string_view(names_).substr(found->nameAt, found->nameSize);
    }
  }
  return {};
}

}  // namespace hostloom::names
