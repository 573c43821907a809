#pragma once
// The HTTP routes as plain functions from a request to its answer. The
// connection does the I/O; a route that must first hand a request to the
// capture loop says so in its result.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server/http/origin_rules.hpp"
#include "server/http/shared_body.hpp"
#include "server/interface_selector.hpp"
#include "server/request.hpp"

namespace hostloom::server {
struct ServerState;
}  // namespace hostloom::server

namespace hostloom::server::http {

using Response = boost::beast::http::response<SharedBody>;

struct RouteResult {
  Response response;
  // Handed to the capture side; answerCaptureRequest completes the answer.
  std::optional<CaptureRequest> captureRequest;
  bool logWriteFailure = false;  // the interface list logs a failed write
  // The body is a snapshot version: its write holds a lease on it.
  bool snapshotBody = false;
  // The program is asked to end once this answer is written.
  bool quitAfterAnswer = false;
};

inline constexpr std::string_view kWebSocketPath = "/ws";

struct Dispatch {
  RouteResult result;
  // A WebSocket handshake that passed every check: the connection is handed
  // over instead of answered.
  bool upgrade = false;
};

// Everything a request goes through before its answer is written: target,
// Host rule, clean path, then its route or the upgrade checks.
Dispatch dispatchRequest(const Request& request, ServerState& state);

// Host rule and clean-path redirect, which apply to every path; none when
// the request may go on to its route.
std::optional<Response> screenRequest(const Request& request, std::string_view path,
                                      std::string_view rawQuery);

// Every route but the WebSocket upgrade; `path` is decoded and clean.
RouteResult routeRequest(const Request& request, std::string_view path, ServerState& state);

// Status, "Content-Type: text/plain; charset=utf-8", "X-Content-Type-Options:
// nosniff" and the message with a line feed; other headers set so far stay.
void setPlainError(Response& response, boost::beast::http::status code, std::string_view message);

// Completes the answer to a capture request: 200 once done (a switch: the
// interface captures; a filter change: the filter now in force), 400 for a
// refused one (an unknown interface, a filter libpcap does not compile), 500
// with the reason for a failed one, and 202 when no outcome came in time.
void answerCaptureRequest(Response& response, const CaptureRequest& request,
                          const std::optional<CaptureOutcome>& outcome);

// A response to `request` with only the status set.
Response makeResponse(const Request& request, boost::beast::http::status code);

RequestOrigin originOf(const Request& request);

}  // namespace hostloom::server::http
