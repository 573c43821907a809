// Any bytes a client sends are parsed and answered without crashing or
// hanging, and the answer is well formed: a real status, plain-text errors,
// no line break smuggled into a header, no redirect off this host.
#include <fcntl.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.hpp"
#include "graph/graph.hpp"
#include "server/http/request_limits.hpp"
#include "server/http/routes.hpp"
#include "server/server_state.hpp"

namespace {

namespace http = boost::beast::http;
using namespace hostloom;

struct Fixture {
  Fixture() { log::redirect(::open("/dev/null", O_WRONLY)); }
  graph::Graph graph;
  server::ServerState state{
      graph,
      server::InterfaceSelector{
          []() -> hostloom::Result<std::vector<std::string>> {
            return std::vector<std::string>{"Example Ethernet Adapter"};
          },
          [](const CaptureRequest&, const CaptureReply& reply) { reply({}); }},
      std::make_shared<const std::string>("<!doctype html>"), std::chrono::seconds(5)};
};

void require(bool condition) {
  if (!condition) std::abort();
}

bool endsWithNewline(const server::SharedMessage& body) {
  const auto buffers = body.buffers();
  if (buffers.empty() || buffers.back().size() == 0) return false;
  const auto& last = buffers.back();
  return static_cast<const char*>(last.data())[last.size() - 1] == '\n';
}

void checkAnswer(const server::http::Response& response) {
  const auto status = response.result_int();
  require(status >= 100 && status <= 599);
  if (status >= 400) {
    require(response[http::field::content_type] == "text/plain; charset=utf-8");
    require(response.body() && endsWithNewline(response.body()));
  }
  for (const auto& field : response) {
    require(field.value().find_first_of("\r\n") == std::string_view::npos);
  }
  const auto location = response[http::field::location];
  if (!location.empty()) {
    require(location.starts_with('/') || location == "./");
    require(!location.starts_with("//") && !location.starts_with("/\\"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and kept for the rest, so state changed by one request is still there
  // for the next.
  static Fixture fixture;
  http::request_parser<http::string_body> parser;
  parser.header_limit(server::http::kHeaderLimit);
  parser.body_limit(server::http::kBodyLimit);
  // Without eager, put would stop after the header and leave the body unparsed.
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  // End of input turns a message cut short into an error, and the next line drops it.
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  if (ec || !parser.is_done()) return 0;
  const auto request = parser.release();
  auto dispatch = server::http::dispatchRequest(request, fixture.state);
  if (!dispatch.upgrade) checkAnswer(dispatch.result.response);
  return 0;
}
