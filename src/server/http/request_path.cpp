#include "server/http/request_path.hpp"

#include <algorithm>
#include <vector>

#include "common/ascii_text.hpp"

namespace hostloom::server::http {
namespace {

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". A '+' stays a plus sign.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2 and fails at i = 0, while "%41"
    // passes.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexDigitValue(text[i + 1]);
    const int low = hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

bool keptInPath(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<RequestTarget> parseTarget(std::string_view target) {
  if (!target.starts_with('/')) return std::nullopt;
  // Searched in the undecoded target, so an escaped "%3F" stays part of the path.
  const auto question = target.find('?');
  auto path = percentDecode(target.substr(0, question));
  if (!path) return std::nullopt;
  RequestTarget result{std::move(*path), {}};
  if (question != std::string_view::npos) result.rawQuery = target.substr(question + 1);
  return result;
}

Result<std::optional<std::string>> queryValue(std::string_view rawQuery, std::string_view name) {
  while (!rawQuery.empty()) {
    const auto amp = rawQuery.find('&');
    const std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    const auto equals = pair.find('=');
    if (pair.substr(0, equals) != name) continue;
    if (equals == std::string_view::npos) return std::optional<std::string>(std::string());
    std::string value(pair.substr(equals + 1));
    std::replace(value.begin(), value.end(), '+', ' ');
    std::optional<std::string> decoded = percentDecode(value);
    if (!decoded) return failure("badly escaped query value");
    return decoded;
  }
  return std::optional<std::string>();
}

// Keeps a stack of segments that ".." pops; at the root there is nothing to pop. "/a/../b//c/"
// gives "/b/c/". The segments are views into `path`.
std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto segment = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string cleaned;
  for (const auto segment : segments) {
    cleaned += '/';
    cleaned += segment;
  }
  if (cleaned.empty()) return "/";
  if (path.ends_with('/')) cleaned += '/';
  return cleaned;
}

std::string redirectLocation(std::string_view path, std::string_view rawQuery) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string location;
  for (const char c : path) {
    if (keptInPath(c)) {
      location += c;
      continue;
    }
    // Unsigned, because a negative char would shift to a negative index into `hex`. Byte 0xC3
    // becomes "%C3".
    const auto byte = static_cast<unsigned char>(c);
    location += '%';
    location += hex[byte >> 4];
    location += hex[byte & 0xf];
  }
  // The query was never decoded, so it goes back as sent; escaping it would double its escapes.
  if (!rawQuery.empty()) {
    location += '?';
    location += rawQuery;
  }
  return location;
}

}  // namespace hostloom::server::http
