#include "server/http/routes.hpp"

#include <array>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "common/address_text.hpp"
#include "common/log.hpp"
#include "common/log_cut.hpp"
#include "graph/graph.hpp"
#include "server/graphml/graphml_writer.hpp"
#include "server/history_query.hpp"
#include "server/http/origin_rules.hpp"
#include "server/http/request_path.hpp"
#include "server/http/upgrade_check.hpp"
#include "server/json/exporters_message.hpp"
#include "server/json/filter_messages.hpp"
#include "server/json/history_message.hpp"
#include "server/json/message_writer.hpp"
#include "server/json/name_messages.hpp"
#include "server/json/set_interface_request.hpp"
#include "server/json/stats_message.hpp"
#include "server/metrics/metrics_text.hpp"
#include "server/net.hpp"
#include "server/server_state.hpp"

namespace hostloom::server::http {
namespace {

using beast::http::field;
using beast::http::status;

// Callers keep the result in a function-local static, so a fixed answer is built on first use and
// its string is then shared between responses.
Message text(std::string_view body) {
  return std::make_shared<const std::string>(body);
}

// A figure of this moment: never kept by a cache.
void setUncachedBody(Response& response, std::string body) {
  response.set(field::cache_control, "no-store");
  response.body() = std::make_shared<const std::string>(std::move(body));
}

// Sets the status to 200, so a caller that wants another one must set it afterwards.
void setText(Response& response, const Message& body) {
  response.result(status::ok);
  response.set(field::content_type, "text/plain; charset=utf-8");
  response.body() = body;
}

// The actions; each runs once the method matched.
// Listed anew for every request: devices come and go while the program runs.
void serveInterfaces(const Request&, RouteResult& result, ServerState& state) {
  logln("Serving /interfaces request");
  const Result<std::vector<std::string>> names = state.interfaces.list();
  if (!names) {
    logf("Failed to get network interfaces: {}", names.error());
    // Replaces the JSON content type that serveApi already took from the route table.
    setPlainError(result.response, status::internal_server_error,
                  "Failed to get network interfaces: " + names.error());
    return;
  }
  std::string body;
  json::writeInterfaceList(body, *names);
  result.response.body() = std::make_shared<const std::string>(std::move(body));
  result.logWriteFailure = true;
}

// Asked by every page as it loads, so that it shows what is captured rather
// than moving capture to the first interface for every page.
void serveCapturedInterface(const Request&, RouteResult& result, ServerState& state) {
  std::optional<std::string> captured;
  if (state.interfaces.captured) captured = state.interfaces.captured();
  std::string body;
  json::writeCapturedInterface(body, captured);
  setUncachedBody(result.response, std::move(body));
}

// A page that asked for additions gets a copy written for it: they are
// asked for now and then (a page's first view, an export), and the cached
// snapshot stays the plain one every other reader shares.
void serveGraphWith(const json::Additions& additions, RouteResult& result, ServerState& state) {
  logln("Serving /graph request (with additions)");
  std::string body;
  json::writeSnapshot(body, state.graph.CopySnapshot(), additions);
  result.response.set(field::content_type, "application/json");
  result.response.set(field::cache_control, "no-store");
  result.response.body() = std::make_shared<const std::string>(std::move(body));
}

void serveGraph(const Request& request, RouteResult& result, ServerState& state) {
  Response& response = result.response;
  const auto target = parseTarget(request.target());
  const auto additions = json::additionsFromQuery(target ? target->rawQuery : "");
  if (!additions) {
    setPlainError(response, status::bad_request, "Unknown addition in with=");
    return;
  }
  if (additions->any()) {
    serveGraphWith(*additions, result, state);
    return;
  }
  auto snapshot = state.cache.current();
  if (!snapshot) {
    logln("Serving /graph request (cache empty)");
    setPlainError(response, status::service_unavailable, "Cache not ready");
    return;
  }
  logln("Serving /graph request (from cache)");
  response.set(field::content_type, "application/json");
  response.body() = std::move(snapshot);
  result.snapshotBody = true;
}

// The exporters of each collected edge, named, for the GraphML document.
graphml::EdgeExporterNames exporterNames(const ServerState& state) {
  graphml::EdgeExporterNames names;
  if (!state.interfaces.edgeExporters) return names;
  const EdgeExporterList list = state.interfaces.edgeExporters();
  for (const EdgeExporters& edge : list.edges) {
    std::string joined;
    for (const std::uint16_t index : edge.exporters) {
      if (!joined.empty()) joined += "; ";
      joined += list.exporters.at(index);
    }
    names.emplace(graphml::exporterEdgeKey(ipText(edge.src), ipText(edge.dst),
                                           protocolName(edge.protocol), edge.dstPort),
                  std::move(joined));
  }
  return names;
}

// Copied and written afresh for each request: an export is asked for now and
// then, and should hold what the graph holds at that moment.
void serveGraphml(const Request&, RouteResult& result, ServerState& state) {
  logln("Serving /graph.graphml request");
  const graph::GraphSnapshot snapshot = state.graph.CopySnapshot();
  std::string body;
  graphml::writeGraphml(body, snapshot,
                        state.names ? state.names->byAddress() : graphml::HostNames{},
                        exporterNames(state), state.vendors);
  result.response.set(field::content_disposition,
                      "attachment; filename=\"hostloom_graph.graphml\"");
  result.response.body() = std::make_shared<const std::string>(std::move(body));
}

// The same whole table a joining page gets, shared until a name changes.
void serveNames(const Request&, RouteResult& result, ServerState& state) {
  static const Message none = text("{}\n");
  result.response.body() =
      state.names ? std::make_shared<const std::string>(json::nameTableOf(*state.names->whole()))
                  : none;
}

void removeStale(const Request&, RouteResult& result, ServerState& state) {
  static const Message body = text("Stale edges removed\n");
  logln("Handling /remove-stale request");
  state.graph.RemoveStaleEdges();
  setText(result.response, body);
}

void resetGraph(const Request&, RouteResult& result, ServerState& state) {
  static const Message body = text("Graph reset\n");
  logln("Handling /reset request");
  state.graph.Reset();
  setText(result.response, body);
}

// Answered by answerCaptureRequest once the capture side said how it went.
void setInterface(const Request& request, RouteResult& result, ServerState&) {
  auto decoded = json::readSetInterfaceRequest(request.body());
  if (!decoded) {
    logf("Failed to decode set-interface request: {}", cutForLog(decoded.error()));
    setPlainError(result.response, status::bad_request, "Invalid request body");
    return;
  }
  logf("Setting interface to: {}", cutForLog(decoded->Interface));
  result.captureRequest = InterfaceSwitch{std::move(decoded->Interface)};
}

// Shared by /filter and a completed /set-filter, so both report a filter in the same JSON form.
Message filterAnswer(std::string_view filter) {
  std::string body;
  json::writeFilterInForce(body, filter);
  return std::make_shared<const std::string>(std::move(body));
}

void serveFilter(const Request&, RouteResult& result, ServerState& state) {
  // filterInForce is an optional callback; where none is set, the answer reports an empty filter
  // instead of calling it.
  const std::string inForce =
      state.interfaces.filterInForce ? state.interfaces.filterInForce() : std::string();
  result.response.body() = filterAnswer(inForce);
}

// Answered by answerCaptureRequest once the capture loop compiled it, or refused it.
void setFilter(const Request& request, RouteResult& result, ServerState&) {
  auto decoded = json::readSetFilterRequest(request.body());
  if (!decoded) {
    logf("Failed to decode set-filter request: {}", cutForLog(decoded.error()));
    setPlainError(result.response, status::bad_request, "Invalid request body");
    return;
  }
  result.captureRequest = FilterChange{std::move(*decoded)};
}

// Asked once a second by every page, so it is not logged; the figures are
// of this moment and must never come from a cache.
void serveStats(const Request&, RouteResult& result, ServerState& state) {
  const CaptureStats stats = state.interfaces.stats ? state.interfaces.stats() : CaptureStats{};
  std::string body;
  json::writeStats(body, stats, state.graph.evictedEdges());
  setUncachedBody(result.response, std::move(body));
}

// Empty lists when no collector runs.
void serveExporters(const Request&, RouteResult& result, ServerState& state) {
  const EdgeExporterList list =
      state.interfaces.edgeExporters ? state.interfaces.edgeExporters() : EdgeExporterList{};
  std::string body;
  json::writeEdgeExporters(body, list);
  setUncachedBody(result.response, std::move(body));
}

// Scraped now and then by a monitoring system: not logged, never cached.
void serveMetrics(const Request&, RouteResult& result, ServerState& state) {
  metrics::MetricValues values;
  if (state.interfaces.stats) values.capture = state.interfaces.stats();
  values.evictedEdges = state.graph.evictedEdges();
  values.nodes = state.graph.nodeCount();
  values.edges = state.graph.edgeCount();
  values.names = state.names ? state.names->size() : 0;
  values.pages = state.hub ? state.hub->clientCount() : 0;
  values.connections = state.connections->connections();
  values.connectionLimit = state.connections->limit();
  std::string body;
  metrics::writeMetrics(body, values);
  setUncachedBody(result.response, std::move(body));
}

// The vendor of each MAC the graph holds now, for the page's tooltips and
// panel; asked when a page meets a MAC it has no vendor for. Hosts behind a
// router share its MAC, so the answer stays small.
void serveVendors(const Request&, RouteResult& result, ServerState& state) {
  std::map<std::string_view, std::string_view> vendorByMac;
  const graph::GraphSnapshot snapshot =
      state.vendors ? state.graph.CopySnapshot() : graph::GraphSnapshot{};
  for (const graph::Node& node : snapshot.Nodes) {
    if (node.MAC.empty() || vendorByMac.contains(node.MAC)) continue;
    vendorByMac.emplace(node.MAC, state.vendors->vendorOf(node.MAC));
  }
  std::string body = "{\"vendors\":{";
  for (const auto& [mac, vendor] : vendorByMac) {
    if (vendor.empty()) continue;
    if (body.back() != '{') body += ',';
    json::appendString(body, mac);
    body += ':';
    json::appendString(body, vendor);
  }
  body += "}}\n";
  setUncachedBody(result.response, std::move(body));
}

// Ends the program as SIGTERM does, once the answer is out; refused where no
// one said how (a server inside a test or a tool).
void quit(const Request&, RouteResult& result, ServerState& state) {
  static const Message body = text("Quitting\n");
  logln("Handling /quit request");
  if (!state.quit) {
    setPlainError(result.response, status::not_implemented, "Quit is not available");
    return;
  }
  setText(result.response, body);
  result.response.keep_alive(false);
  result.quitAfterAnswer = true;
}

// Asked by pages as they draw their timeline, so it is not logged; read
// afresh every time, as the seconds go by.
void serveHistory(const Request& request, RouteResult& result, ServerState& state) {
  const auto target = parseTarget(request.target());
  const Result<HistoryQuery> query = readHistoryQuery(target ? target->rawQuery : "");
  if (!query) {
    setPlainError(result.response, status::bad_request, query.error());
    return;
  }
  static const graph::TrafficHistory none(graph::HistorySettings{1, 1, 1, 1});
  const graph::TrafficHistory& history = state.history ? *state.history : none;
  const std::vector<graph::SecondTotals> capture = history.capture(query->since);
  std::vector<graph::SeriesPoint> points;
  std::optional<json::HistorySeries> series;
  if (query->host) {
    points = history.host(*query->host, query->since);
    series = json::HistorySeries{"host", query->subject, points};
  } else if (query->conversation) {
    points = history.conversation(*query->conversation, query->since);
    series = json::HistorySeries{"conversation", query->subject, points};
  }
  std::string body;
  json::writeHistory(body, history.settings(), capture, history.detailFrom(), series);
  setUncachedBody(result.response, std::move(body));
}

// An action writes its answer into result.response.
using Action = void (*)(const Request&, RouteResult&, ServerState&);

// One row of the API table. serveApi reads the fields in a fixed order: allowed methods and
// content type first, then the method, then the action.
struct ApiRoute {
  std::string_view path;
  // Compared exactly, so HEAD does not count as GET.
  std::string_view actionMethod;
  // Sent as Access-Control-Allow-Methods; keep it in step with actionMethod, since nothing ties
  // the two together.
  std::string_view allowMethods;
  std::string_view contentType;  // set before the method is looked at
  bool logsInvalidMethod;
  Action action;
};

constexpr std::array kApiRoutes{
    ApiRoute{"/interfaces", "GET", "GET, OPTIONS", "application/json; charset=utf-8", false,
             serveInterfaces},
    ApiRoute{"/captured-interface", "GET", "GET, OPTIONS", "application/json; charset=utf-8", true,
             serveCapturedInterface},
    ApiRoute{"/graph", "GET", "GET, OPTIONS", {}, true, serveGraph},
    ApiRoute{"/graph.graphml", "GET", "GET, OPTIONS", "application/graphml+xml; charset=utf-8",
             true, serveGraphml},
    ApiRoute{"/remove-stale", "POST", "POST, OPTIONS", {}, true, removeStale},
    ApiRoute{"/reset", "POST", "POST, OPTIONS", {}, true, resetGraph},
    ApiRoute{"/set-interface", "POST", "POST, OPTIONS", {}, true, setInterface},
    ApiRoute{"/filter", "GET", "GET, OPTIONS", "application/json; charset=utf-8", true,
             serveFilter},
    ApiRoute{"/set-filter", "POST", "POST, OPTIONS", {}, true, setFilter},
    ApiRoute{"/stats", "GET", "GET, OPTIONS", "application/json; charset=utf-8", true, serveStats},
    ApiRoute{"/exporters", "GET", "GET, OPTIONS", "application/json; charset=utf-8", true,
             serveExporters},
    ApiRoute{"/names", "GET", "GET, OPTIONS", "application/json; charset=utf-8", true, serveNames},
    ApiRoute{"/metrics", "GET", "GET, OPTIONS", metrics::kContentType, true, serveMetrics},
    ApiRoute{"/quit", "POST", "POST, OPTIONS", {}, true, quit},
    ApiRoute{"/history", "GET", "GET, OPTIONS", "application/json; charset=utf-8", true,
             serveHistory},
    ApiRoute{"/vendors", "GET", "GET, OPTIONS", "application/json; charset=utf-8", true,
             serveVendors},
};

// Only for a request that passed the same-origin rule.
void setCorsHeaders(const RequestOrigin& origin, Response& response, const ApiRoute& route) {
  // Names the one origin that was checked rather than "*". A request without an Origin gets no
  // such header.
  if (origin.value) response.set(field::access_control_allow_origin, *origin.value);
  response.set(field::access_control_allow_methods, route.allowMethods);
  response.set(field::access_control_allow_headers, "Content-Type");
}

// The origin check comes before everything else, so a foreign page gets a 403 without CORS headers
// and no action runs. Later errors keep the CORS headers, because setPlainError leaves them in
// place, and the page can read why its call failed.
RouteResult serveApi(const Request& request, const ApiRoute& route, ServerState& state) {
  RouteResult result{makeResponse(request, status::ok), {}, false};
  Response& response = result.response;
  // A page of another site may not act here, not even through a simple
  // form post that needs no preflight.
  const auto origin = originOf(request);
  if (!passesSameOrigin(origin, request[field::host])) {
    setPlainError(response, status::forbidden, "Forbidden");
    return result;
  }
  setCorsHeaders(origin, response, route);
  if (!route.contentType.empty()) response.set(field::content_type, route.contentType);
  const auto method = request.method_string();
  // A preflight needs just the headers set above: it ends as an empty 200 and must not reach the
  // action.
  if (method == "OPTIONS") return result;
  if (method == route.actionMethod) {
    route.action(request, result, state);
    return result;
  }
  if (route.logsInvalidMethod) logf("Invalid method for {}: {}", route.path, cutForLog(method));
  setPlainError(response, status::method_not_allowed, "Method not allowed");
  return result;
}

Response serveFile(const Request& request, std::string_view path, ServerState& state) {
  auto response = makeResponse(request, status::ok);
  if (path == "/") {
    response.set(field::content_type, "text/html; charset=utf-8");
    response.body() = state.page;
  } else if (!state.chartLibrary.path.empty() && path == state.chartLibrary.path) {
    response.set(field::content_type, "text/javascript; charset=utf-8");
    response.body() = state.chartLibrary.body;
  } else if (path.ends_with("/index.html")) {
    response.result(status::moved_permanently);
    response.set(field::location, "./");
  } else {
    setPlainError(response, status::not_found, "404 page not found");
  }
  return response;
}

// Wraps a response that is already complete. The defaults ask for no interface, no filter and no
// snapshot lease, so nothing remains to be done before it is written.
RouteResult answer(Response response) {
  RouteResult result;
  result.response = std::move(response);
  return result;
}

// Every line of a header joined, so a token in a second line still counts.
std::string joinedField(const Request& request, field name) {
  std::string joined;
  for (auto [it, end] = request.equal_range(name); it != end; ++it) {
    if (!joined.empty()) joined += ',';
    joined += it->value();
  }
  return joined;
}

// The upgrade checks; a refusal is answered here, a pass hands the
// connection over.
Dispatch checkWebSocketUpgrade(const Request& request) {
  const auto connection = joinedField(request, field::connection);
  const auto upgradeTokens = joinedField(request, field::upgrade);
  const auto version = joinedField(request, field::sec_websocket_version);
  const auto failure = checkUpgrade(
      UpgradeRequest{request.method_string(), connection, upgradeTokens, version,
                     request[field::sec_websocket_key], originOf(request), request[field::host]});
  if (!failure) return Dispatch{{}, true};  // the WebSocket side answers
  // The detailed reason stays in the log; the client sees only the standard phrase for the status,
  // such as "Bad Request" for 400.
  logln("Failed to upgrade to websocket:", failure->reason);
  const auto code = static_cast<status>(failure->status);
  auto response = makeResponse(request, code);
  // Tells a client that offered another version which one to use. It survives the setPlainError
  // call below, which replaces only its own headers.
  response.set(field::sec_websocket_version, "13");
  setPlainError(response, code, beast::http::obsolete_reason(code));
  return Dispatch{answer(std::move(response)), false};
}

// What a capture request's answer says when it is done, or still under way.
void answerDone(Response& response, const InterfaceSwitch&) {
  static const Message set = text("Interface set\n");
  setText(response, set);
}

void answerDone(Response& response, const FilterChange& change) {
  response.result(status::ok);
  response.set(field::content_type, "application/json; charset=utf-8");
  response.body() = filterAnswer(change.expression);
}

const Message& stillWorking(const InterfaceSwitch&) {
  static const Message stillOpening = text("The interface is still opening\n");
  return stillOpening;
}

const Message& stillWorking(const FilterChange&) {
  static const Message stillApplying = text("The capture filter is still being applied\n");
  return stillApplying;
}

}  // namespace

void answerCaptureRequest(Response& response, const CaptureRequest& request,
                          const std::optional<CaptureOutcome>& outcome) {
  if (!outcome) {
    setText(response,
            std::visit([](const auto& r) -> const Message& { return stillWorking(r); }, request));
    response.result(status::accepted);
    return;
  }
  switch (outcome->kind) {
    case CaptureOutcome::Kind::Done:
      std::visit([&response](const auto& r) { answerDone(response, r); }, request);
      // A switch done with a remark: the filter it had to drop.
      if (!outcome->reason.empty() && std::holds_alternative<InterfaceSwitch>(request)) {
        setText(response,
                std::make_shared<const std::string>("Interface set\n" + outcome->reason + "\n"));
      }
      return;
    case CaptureOutcome::Kind::Refused:
      // An unknown interface's reason names what the client asked for.
      if (std::holds_alternative<InterfaceSwitch>(request)) logln(cutForLog(outcome->reason));
      setPlainError(response, status::bad_request, outcome->reason);
      return;
    case CaptureOutcome::Kind::Failed:
      setPlainError(response, status::internal_server_error, outcome->reason);
      return;
  }
}

// Takes over the request's HTTP version and keep-alive wish. The version has to be set first,
// because it decides how keep-alive is expressed: HTTP/1.1 persists by default, HTTP/1.0 has to
// ask for it.
Response makeResponse(const Request& request, status code) {
  Response response{code, request.version()};
  response.keep_alive(request.keep_alive());
  return response;
}

// The value is a view into the request's header, so the request must outlive the result. A second
// Origin line sets `repeated` even if it equals the first.
RequestOrigin originOf(const Request& request) {
  auto [it, end] = request.equal_range(field::origin);
  if (it == end) return {};
  const std::string_view first = it->value();
  return {first, ++it != end};
}

void setPlainError(Response& response, status code, std::string_view message) {
  // A length set earlier would describe the body being replaced.
  response.erase(field::content_length);
  response.set(field::content_type, "text/plain; charset=utf-8");
  // Keeps a browser from guessing another type, such as HTML, for a message that may quote the
  // client's input.
  response.set("X-Content-Type-Options", "nosniff");
  response.result(code);
  std::string body(message);
  body += '\n';
  response.body() = std::make_shared<const std::string>(std::move(body));
}

std::optional<Response> screenRequest(const Request& request, std::string_view path,
                                      std::string_view rawQuery) {
  // Only a loopback name may reach the server: a rebound DNS name would
  // otherwise pass for the page's own origin.
  if (request.count(field::host) != 1 || !isLoopbackHost(request[field::host])) {
    auto response = makeResponse(request, status::forbidden);
    setPlainError(response, status::forbidden, "Forbidden");
    return response;
  }
  const auto cleaned = cleanPath(path);
  // Both sides are decoded, so "/%67raph" counts as "/graph" and is not redirected, while
  // "/a//b?x=1" goes to "/a/b?x=1". Cleaning a clean path changes nothing, so the redirect cannot
  // loop.
  if (cleaned != path) {
    auto response = makeResponse(request, status::moved_permanently);
    // The cleaned path starts with a single slash, so a browser cannot take its first segment for
    // a host name, as it would with "//name".
    response.set(field::location, redirectLocation(cleaned, rawQuery));
    return response;
  }
  return std::nullopt;
}

// Expects a path that screenRequest has let through; an unclean one would miss its row in the
// table. What matches no row goes to serveFile.
RouteResult routeRequest(const Request& request, std::string_view path, ServerState& state) {
  for (const auto& route : kApiRoutes) {
    if (route.path == path) return serveApi(request, route, state);
  }
  return RouteResult{serveFile(request, path, state), {}, false};
}

Dispatch dispatchRequest(const Request& request, ServerState& state) {
  const auto target = parseTarget(request.target());
  // Targets that do not start with '/', such as "*", end here with 400, as do those with a broken
  // escape.
  if (!target) {
    auto response = makeResponse(request, status::bad_request);
    setPlainError(response, status::bad_request, "Bad Request");
    return Dispatch{answer(std::move(response)), false};
  }
  // Runs before the choice of route, so the Host rule covers the WebSocket path too.
  if (auto screened = screenRequest(request, target->path, target->rawQuery)) {
    return Dispatch{answer(std::move(*screened)), false};
  }
  if (target->path == kWebSocketPath) return checkWebSocketUpgrade(request);
  return Dispatch{routeRequest(request, target->path, state), false};
}

}  // namespace hostloom::server::http
