// Host names learned from the wire by the real binary: a DNS answer sent
// over UDP to 127.0.0.1:53 while it captures on the loopback interface
// shows in /names and reaches a page as a names message.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

#include "dns_builder.hpp"
#include "e2e_support.hpp"
#include "loopback_capture_test_base.hpp"
#include "loopback_socket.hpp"

namespace hostloom::e2e {
namespace {

namespace fs = std::filesystem;
using names::testing::DnsBuilder;

std::string mailAnswer() {
  DnsBuilder answer;
  answer.header(names::testing::kResponse, 1, 1)
      .question("mail.example.org")
      .a("mail.example.org", "203.0.113.7");
  const auto& bytes = answer.bytes();
  return std::string(bytes.begin(), bytes.end());
}

class HostNamesTest : public LoopbackCaptureTest {};

TEST_F(HostNamesTest, ADnsAnswerOnLoopbackNamesItsHostInNamesAndToPages) {
  const std::optional<HttpReply> before = httpRequest(port_, "GET", "/names");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, 200);
  EXPECT_EQ(before->body, "{}\n");

  std::optional<WebSocketClient> page = WebSocketClient::connect(port_);
  ASSERT_TRUE(page);

  // From a port of our own to the DNS port, as a resolver's upstream answer
  // would come past a capture; nothing needs to listen there.
  testing::Socket resolver(AF_INET, SOCK_DGRAM);
  resolver.bindLoopback();
  ASSERT_TRUE(resolver.sendTo(53, mailAnswer()));

  const std::string pair = R"("203.0.113.7":"mail.example.org")";
  const auto deadline = Clock::now() + 10s;
  std::string names;
  while (names.find(pair) == std::string::npos && Clock::now() < deadline) {
    const std::optional<HttpReply> reply = httpRequest(port_, "GET", "/names");
    if (reply && reply->status == 200) names = reply->body;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(names, "{" + pair + "}\n");

  std::optional<std::string> namesMessage;
  while (!namesMessage) {
    const std::optional<std::string> message = page->readText(deadline + 2s);
    if (!message) break;
    if (message->starts_with("{\"names\":")) namesMessage = message;
  }
  ASSERT_TRUE(namesMessage) << "no names message reached the page";
  EXPECT_EQ(*namesMessage, "{\"names\":{" + pair + "}}\n");
}

}  // namespace
}  // namespace hostloom::e2e
