/*
 * Judges two request headers as plain text, without a DNS lookup. isLoopbackHost splits the port
 * off a Host value and accepts loopback names only; passesSameOrigin cuts the authority out of an
 * Origin and compares it with Host. The comparison shows only that the two headers agree, so a
 * rebound name present in both would pass it. The loopback test therefore has to run as well.
 */
#include "server/http/origin_rules.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "common/ascii_text.hpp"

namespace hostloom::server::http {
namespace {

bool isDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool isPort(std::string_view text) {
  return isDigits(text) && text.size() <= 5;
}

// Three digits at most keep the value within 999, so from_chars cannot overflow; 256 is refused.
bool isOctet(std::string_view text) {
  if (!isDigits(text) || text.size() > 3) return false;
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value <= 255;
}

bool isLoopbackIpv4(std::string_view host) {
  int parts = 0;
  std::string_view rest = host;
  while (true) {
    const auto dot = rest.find('.');
    const auto part = rest.substr(0, dot);
    // An empty part fails here, which refuses "127..0.1" and a trailing dot.
    if (!isOctet(part)) return false;
    if (++parts == 1 && part != "127") return false;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return parts == 4;
}

bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

}  // namespace

bool isLoopbackHost(std::string_view hostHeader) {
  std::string_view host = hostHeader;
  std::string_view port;
  if (hostHeader.starts_with('[')) {
    const auto close = hostHeader.find(']');
    if (close == std::string_view::npos) return false;
    host = hostHeader.substr(0, close + 1);
    const auto rest = hostHeader.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (!isPort(port)) return false;
    }
    return host == "[::1]";
  }
  // The last colon starts the port. An unbracketed "::1" splits into host ":" and port "1" and is
  // refused.
  if (const auto colon = hostHeader.rfind(':'); colon != std::string_view::npos) {
    host = hostHeader.substr(0, colon);
    port = hostHeader.substr(colon + 1);
    if (!isPort(port)) return false;
  }
  return asciiEqualsIgnoringCase(host, "localhost") || isLoopbackIpv4(host);
}

std::optional<std::string_view> originHostPart(std::string_view origin) {
  if (std::ranges::any_of(origin, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
      })) {
    return std::nullopt;
  }
  const auto colon = origin.find(':');
  // The "null" that browsers send for an opaque origin has no colon and ends here.
  if (colon == 0 || colon == std::string_view::npos ||
      !std::isalpha(static_cast<unsigned char>(origin.front())) ||
      !std::all_of(origin.begin(), origin.begin() + colon, isSchemeChar)) {
    return std::nullopt;
  }
  auto rest = origin.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  // Anything up to the last '@' is user information: in "localhost@other" the host is "other".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  return authority;
}

bool passesSameOrigin(const RequestOrigin& origin, std::string_view hostHeader) {
  if (origin.repeated) return false;
  if (!origin.value) return true;
  const auto host = originHostPart(*origin.value);
  // The port takes part in the comparison, so "localhost:3000" does not match "localhost:8080".
  return host && asciiEqualsIgnoringCase(*host, hostHeader);
}

}  // namespace hostloom::server::http
