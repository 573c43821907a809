#pragma once
// The path of a request target: decoded for routing, cleaned of repeated
// slashes and dot segments, and escaped again for a redirect.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace hostloom::server::http {

struct RequestTarget {
  std::string path;      // percent-decoded
  std::string rawQuery;  // after '?', as sent
};

// None for a target that is not an origin-form path or holds a bad escape.
std::optional<RequestTarget> parseTarget(std::string_view target);

// Rooted, without empty, "." or ".." segments; a trailing slash is kept.
std::string cleanPath(std::string_view path);

// The value of the first `name=value` pair in a query, decoded ('+' and
// percent escapes); none when it is missing, a failure when it is badly
// escaped.
Result<std::optional<std::string>> queryValue(std::string_view rawQuery, std::string_view name);

// The path and query as a Location value.
std::string redirectLocation(std::string_view path, std::string_view rawQuery);

}  // namespace hostloom::server::http
