// Any body a client posts must be answered without crashing or hanging, and
// an accepted interface text is always valid UTF-8. Any text the server writes
// reads back as that text, with only invalid bytes replaced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/json/message_writer.hpp"
#include "server/json/set_interface_request.hpp"
#include "server/json/utf8_sequence.hpp"

namespace {

using hostloom::server::json::utf8SequenceLength;

bool isValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const std::size_t length = utf8SequenceLength(p, end);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

// The text with each byte that starts no valid sequence replaced by U+FFFD.
std::string withInvalidBytesReplaced(std::string_view text) {
  std::string result;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const std::size_t length = utf8SequenceLength(p, end);
    if (length == 0) {
      result += "\xEF\xBF\xBD";
      ++p;
    } else {
      result.append(reinterpret_cast<const char*>(p), length);
      p += length;
    }
  }
  return result;
}

// Written strings carry no raw control byte, markup character or line
// separator, whatever the input.
bool isSafeForPage(std::string_view written) {
  for (const char c : written) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '<' || c == '>' || c == '&') return false;
  }
  return written.find("\u2028") == std::string_view::npos &&
         written.find("\u2029") == std::string_view::npos;
}

void require(bool condition) {
  if (!condition) std::abort();
}

void checkReader(std::string_view body) {
  const auto request = hostloom::server::json::readSetInterfaceRequest(body);
  if (request) {
    require(isValidUtf8(request->Interface));
  } else {
    require(!request.error().empty());
  }
}

void checkRoundTrip(std::string_view text) {
  std::string body = "{\"interface\":";
  const std::size_t valueStart = body.size();
  hostloom::server::json::appendString(body, text);
  require(isValidUtf8(body));
  require(isSafeForPage(std::string_view(body).substr(valueStart)));
  body += '}';
  const auto request = hostloom::server::json::readSetInterfaceRequest(body);
  require(request.ok());
  require(request->Interface == withInvalidBytesReplaced(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkReader(input);
  checkRoundTrip(input);
  return 0;
}
