#include "names/dhcp_request.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "decode/byte_cursor.hpp"

namespace hostloom::names {
namespace {

constexpr std::size_t kClientAddressOffset = 12;
// The four cookie bytes fill offsets 236 to 239, right before the options.
constexpr std::size_t kCookieOffset = 236;
constexpr std::size_t kOptionsOffset = 240;
constexpr std::array<std::uint8_t, 4> kMagicCookie{0x63, 0x82, 0x53, 0x63};
constexpr std::uint8_t kBootRequest = 1;

namespace option {
constexpr std::uint8_t kPad = 0;
constexpr std::uint8_t kHostName = 12;
constexpr std::uint8_t kRequestedAddress = 50;
constexpr std::uint8_t kMessageType = 53;
constexpr std::uint8_t kEnd = 255;
}  // namespace option

// A client declines an address it found in use elsewhere, so its name must not be tied to that
// address.
constexpr std::uint8_t kDecline = 4;

// Room for the longest option value, each byte escaped at worst.
constexpr std::size_t kMaxNameText = 255 * 4;

// hostName points into the message and is valid only as long as that is; messageType stays 0 when
// the option is absent.
struct RequestOptions {
  std::span<const std::byte> hostName;
  std::optional<HostAddress> requested;
  std::uint8_t messageType = 0;
};

RequestOptions readOptions(std::span<const std::byte> message) noexcept {
  RequestOptions found;
  std::size_t offset = kOptionsOffset;
  while (offset < message.size()) {
    const std::uint8_t code = decode::ByteCursor(message).u8(offset);
    if (code == option::kEnd) break;
    if (code == option::kPad) {
      ++offset;
      continue;
    }
    if (offset + 1 >= message.size()) break;
    const std::size_t length = decode::ByteCursor(message).u8(offset + 1);
    const std::size_t value = offset + 2;
    if (length > message.size() - value) break;
    const auto bytes = message.subspan(value, length);
    if (code == option::kHostName) found.hostName = bytes;
    if (code == option::kRequestedAddress && length == 4) {
      found.requested = ipv4Address(reinterpret_cast<const std::uint8_t*>(bytes.data()));
    }
    if (code == option::kMessageType && length == 1)
      found.messageType = decode::ByteCursor(bytes).u8(0);
    offset = value + length;
  }
  return found;
}

// Reads the address the client says it already holds; all zeros means it has none yet. The caller
// has checked that the message reaches past this field.
std::optional<HostAddress> clientAddress(std::span<const std::byte> message) noexcept {
  const HostAddress address =
      ipv4Address(reinterpret_cast<const std::uint8_t*>(message.data() + kClientAddressOffset));
  if (address == HostAddress{4, {}}) return std::nullopt;
  return address;
}

// Host names are meant to be letters, digits and hyphens; anything else a
// client sends is kept readable and unable to pass for other text.
std::string_view nameText(std::span<const std::byte> value, std::span<char, kMaxNameText> out) {
  std::size_t end = 0;
  for (const std::byte b : value) {
    const auto c = std::to_integer<std::uint8_t>(b);
    if (c == 0) break;  // some clients count a terminating NUL
    // The backslash is escaped too, so a sent "\009" cannot be mistaken for an escaped tab, which
    // is written that way. Bytes from 0x80 up pass unchanged.
    if (c >= 0x20 && c != 0x7F && c != '\\') {
      out[end++] = static_cast<char>(c);
      continue;
    }
    out[end++] = '\\';
    out[end++] = static_cast<char>('0' + c / 100);
    out[end++] = static_cast<char>('0' + c / 10 % 10);
    out[end++] = static_cast<char>('0' + c % 10);
  }
  return {out.data(), end};
}

}  // namespace

void readDhcpRequest(std::span<const std::byte> message, NameSink& sink) {
  const decode::ByteCursor fields(message);
  if (message.size() < kOptionsOffset || fields.u8(0) != kBootRequest) return;
  for (std::size_t i = 0; i < kMagicCookie.size(); ++i) {
    if (fields.u8(kCookieOffset + i) != kMagicCookie[i]) return;
  }
  const RequestOptions options = readOptions(message);
  if (options.hostName.empty() || options.messageType == kDecline) return;
  std::optional<HostAddress> address = clientAddress(message);
  if (!address) address = options.requested;
  if (!address || *address == HostAddress{4, {}}) return;
  std::array<char, kMaxNameText> text;
  const std::string_view name = nameText(options.hostName, text);
  if (!name.empty()) sink.learn(*address, name);
}

}  // namespace hostloom::names
