// `hostloom FILE` through the real binary: the file's graph is the one
// hostloom-replay folds from it, whole before the page is served; --pace
// spreads it over the file's own time; a file that cannot be read ends the
// program with a message on standard error before anything starts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.hpp"

namespace hostloom::e2e {
namespace {

namespace fs = std::filesystem;

fs::path capturesDir() {
  const char* given = std::getenv("HOSTLOOM_CAPTURES_DIR");
  return given != nullptr ? fs::path(given) : fs::path(HOSTLOOM_CAPTURES_DIR);
}

// The objects of a snapshot message, sorted: two graphs are the same when
// they hold the same nodes and edges, whatever order a snapshot lists them in.
std::vector<std::string> objectsOf(const std::string& snapshot) {
  static const std::regex object(R"re(\{"(id|source)":[^{}]*\})re");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(snapshot.begin(), snapshot.end(), object);
       it != std::sregex_iterator(); ++it) {
    found.push_back(it->str());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// `with`: the additions asked for, as "--with=LIST", or empty.
std::string replayGraph(const fs::path& capture, const fs::path& scratch,
                        const std::string& with = {}) {
  const fs::path out = scratch / "replay-graph.json";
  const std::string command = std::string(HOSTLOOM_REPLAY) + " --graph " + with + " '" +
                              capture.string() + "' > '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  return readFile(out);
}

// A classic pcap of Ethernet frames, each one UDP datagram from 10.0.0.1 to
// 10.0.0.2 on its own destination port, stamped `at` microseconds in.
struct TimedFrame {
  std::uint64_t at;
  std::uint16_t dstPort;
};

void put32(std::string& out, std::uint32_t value) {  // the file's own (little-endian) order
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xff);
}

void put16be(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xff);
}

std::string udpFrame(std::uint16_t dstPort) {
  std::string frame("\x02\x00\x00\x00\x00\x02\x02\x00\x00\x00\x00\x01\x08\x00", 14);
  frame += std::string("\x45\x00\x00\x24\x00\x00\x00\x00\x40\x11\x00\x00", 12);
  frame += std::string("\x0a\x00\x00\x01\x0a\x00\x00\x02", 8);
  put16be(frame, 40000);
  put16be(frame, dstPort);
  put16be(frame, 16);
  put16be(frame, 0);
  frame += "hostloom";
  return frame;
}

void writeCapture(const fs::path& path, const std::vector<TimedFrame>& frames) {
  std::string file;
  put32(file, 0xa1b2c3d4);
  file += std::string("\x02\x00\x04\x00", 4);  // version 2.4
  put32(file, 0);                              // time zone
  put32(file, 0);                              // accuracy
  put32(file, 65535);                          // snapshot length
  put32(file, 1);                              // Ethernet
  constexpr std::uint64_t kStart = 1'700'000'000;
  for (const TimedFrame& frame : frames) {
    const std::string bytes = udpFrame(frame.dstPort);
    put32(file, static_cast<std::uint32_t>(kStart + frame.at / 1'000'000));
    put32(file, static_cast<std::uint32_t>(frame.at % 1'000'000));
    put32(file, static_cast<std::uint32_t>(bytes.size()));
    put32(file, static_cast<std::uint32_t>(bytes.size()));
    file += bytes;
  }
  std::ofstream(path, std::ios::binary) << file;
}

std::string portText(std::uint16_t port) {
  return "\"dstPort\":" + std::to_string(port) + ",";
}

class CaptureFileTest : public ::testing::Test {
 protected:
  void SetUp() override { writeScript(stubs_.path() / "xdg-open", "exit 0"); }

  fs::path logFile() const { return tmp_.path() / "hostloom-log.txt"; }

  // Starts hostloom with `arguments` and waits for its server.
  int start(std::vector<std::string> arguments) {
    HostloomProcess::Options options(tmp_.path(), stubs_.path());
    options.arguments = std::move(arguments);
    hostloom_.emplace(options);
    const std::optional<int> port = waitForServerPort(logFile());
    return port.value_or(0);
  }

  // The first snapshot /graph answers with.
  std::string firstGraph(int port) {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      const auto graph = httpRequest(port, "GET", "/graph");
      if (graph && graph->status == 200) return graph->body;
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }

  std::string stats(int port) {
    const auto reply = httpRequest(port, "GET", "/stats");
    return reply && reply->status == 200 ? reply->body : std::string();
  }

  ScratchDir tmp_;
  ScratchDir stubs_;
  ScratchDir files_;
  std::optional<HostloomProcess> hostloom_;
};

TEST_F(CaptureFileTest, TheFilesGraphIsTheOneReplayFoldsAndWholeWhenFirstServed) {
  const std::vector<std::string> captures{"bgp-4byte-asn.pcap",
                                          "babel.pcap",
                                          "afs.pcap",
                                          "dns-badcookie.pcap",
                                          "LINKTYPE_RAW_ipv6.pcap",
                                          "synth-eth-encaps.pcap",
                                          "synth-radiotap.pcap"};
  if (!fs::exists(capturesDir())) GTEST_SKIP() << "no captures at " << capturesDir();
  for (const std::string& name : captures) {
    SCOPED_TRACE(name);
    const fs::path capture = capturesDir() / name;
    const std::string expected = replayGraph(capture, files_.path());
    ASSERT_FALSE(expected.empty());
    const int port = start({capture.string()});
    ASSERT_NE(port, 0) << readFile(logFile());
    const std::string served = firstGraph(port);
    EXPECT_EQ(objectsOf(served), objectsOf(expected)) << served << "\n" << expected;
    EXPECT_FALSE(objectsOf(served).empty());
    // With bytes and conversations, the file and the replay agree too.
    const std::string expectedWith =
        replayGraph(capture, files_.path(), "--with=bytes,conversations");
    const auto servedWith = httpRequest(port, "GET", "/graph?with=bytes,conversations");
    ASSERT_TRUE(servedWith && servedWith->status == 200);
    EXPECT_NE(expectedWith.find("\"conversations\":[{"), std::string::npos) << expectedWith;
    EXPECT_EQ(objectsOf(servedWith->body), objectsOf(expectedWith)) << servedWith->body << "\n"
                                                                    << expectedWith;
    const std::string reading = stats(port);
    EXPECT_NE(reading.find("\"interface\":\"" + name + "\""), std::string::npos) << reading;
    EXPECT_NE(reading.find("\"done\":true"), std::string::npos) << reading;
    const auto interfaces = httpRequest(port, "GET", "/interfaces");
    ASSERT_TRUE(interfaces);
    EXPECT_EQ(interfaces->body, "[\"" + name + "\"]\n");
    EXPECT_TRUE(waitForLog(logFile(), std::regex("Capture file read: .*" + name)));
    hostloom_.reset();
    fs::remove(logFile());
  }
}

TEST_F(CaptureFileTest, SwitchesAndFiltersAnswerForTheOneFile) {
  const fs::path capture = files_.path() / "two.pcap";
  writeCapture(capture, {{0, 1000}, {1000, 1001}});
  const int port = start({capture.string()});
  ASSERT_NE(port, 0);
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string answer;
  };
  const std::vector<Case> cases{
      {"/set-interface", R"({"interface":"two.pcap"})", 200, "Interface set\n"},
      {"/set-interface", R"({"interface":"lo"})", 400, "No such interface: lo\n"},
      {"/set-filter", R"({"filter":"udp"})", 400,
       "A capture file is shown as it was captured: capture filters apply to live capture "
       "only\n"},
      {"/set-filter", R"({"filter":""})", 200, "{\"filter\":\"\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    const auto reply = httpRequest(port, "POST", c.path, c.body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.answer);
  }
  // The file's graph stays as it was read.
  const std::string graph = firstGraph(port);
  EXPECT_NE(graph.find(portText(1000)), std::string::npos) << graph;
  EXPECT_NE(graph.find(portText(1001)), std::string::npos) << graph;
}

TEST_F(CaptureFileTest, PacedReadingSpreadsTheDeltasOverTheFilesTime) {
  const fs::path capture = files_.path() / "two-seconds.pcap";
  const std::vector<TimedFrame> frames{
      {0, 1000}, {500'000, 1001}, {1'000'000, 1002}, {1'500'000, 1003}, {2'000'000, 1004}};
  writeCapture(capture, frames);
  const int port = start({"--pace", capture.string()});
  ASSERT_NE(port, 0) << hostloom_->standardError();
  std::optional<WebSocketClient> ws = WebSocketClient::connect(port);
  ASSERT_TRUE(ws);
  const Clock::time_point connected = Clock::now();
  const std::string early = stats(port);
  EXPECT_NE(early.find("\"done\":false"), std::string::npos) << early;
  EXPECT_NE(early.find("\"frames\":5,\"seconds\":2.000000"), std::string::npos) << early;
  std::map<std::uint16_t, Clock::time_point> firstSeen;
  const auto deadline = connected + 8s;
  while (firstSeen.size() < frames.size() && Clock::now() < deadline) {
    const std::optional<std::string> message = ws->readText(deadline);
    if (!message) break;
    for (const TimedFrame& frame : frames) {
      if (message->find(portText(frame.dstPort)) != std::string::npos) {
        firstSeen.try_emplace(frame.dstPort, Clock::now());
      }
    }
  }
  ASSERT_EQ(firstSeen.size(), frames.size());
  // The first frames may have come with the first snapshot, which a page
  // that joined this early waits for; the last one waits for its time in
  // the file.
  const auto spread = firstSeen[1004] - firstSeen[1000];
  EXPECT_GE(firstSeen[1004] - connected, 1500ms);
  EXPECT_LT(spread, 4s);
  EXPECT_GE(firstSeen[1004] - firstSeen[1002], 700ms);
  const auto finished = Clock::now() + 5s;
  std::string last;
  while (Clock::now() < finished) {
    last = stats(port);
    if (last.find("\"done\":true") != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(last.find("\"file\":{\"frames\":5,\"seconds\":2.000000,\"secondsRead\":2.000000,"
                      "\"done\":true}"),
            std::string::npos)
      << last;
  EXPECT_NE(last.find("\"framesRead\":5,\"recordsQueued\":5,"), std::string::npos) << last;
}

TEST_F(CaptureFileTest, AFileCutShortIsShownAsFarAsItReads) {
  const fs::path capture = files_.path() / "cut.pcap";
  writeCapture(capture, {{0, 1000}, {1000, 1001}});
  fs::resize_file(capture, fs::file_size(capture) - 10);
  const int port = start({capture.string()});
  ASSERT_NE(port, 0) << hostloom_->standardError();
  const std::string graph = firstGraph(port);
  EXPECT_NE(graph.find(portText(1000)), std::string::npos) << graph;
  EXPECT_EQ(graph.find(portText(1001)), std::string::npos) << graph;
  const std::string reading = stats(port);
  EXPECT_NE(reading.find("\"file\":{\"frames\":1,"), std::string::npos) << reading;
  EXPECT_NE(reading.find("\"done\":true,\"error\":\"truncated dump file"), std::string::npos)
      << reading;
  EXPECT_TRUE(waitForLog(logFile(), std::regex("Warning: Capture file .*cut\\.pcap could not be "
                                               "read past frame 1: truncated dump file")));
}

TEST_F(CaptureFileTest, AFileThatCannotBeReadEndsTheProgramBeforeAnythingStarts) {
  const fs::path notACapture = files_.path() / "notes.txt";
  std::ofstream(notACapture) << "this is no capture file\n";
  // A FIFO nobody writes to is refused at once, not waited on.
  const fs::path fifo = files_.path() / "capture.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<fs::path> cases{files_.path() / "missing.pcap", notACapture, files_.path(),
                                    fifo, "/dev/null"};
  for (const fs::path& path : cases) {
    SCOPED_TRACE(path.string());
    HostloomProcess::Options options(tmp_.path(), stubs_.path());
    options.arguments = {path.string()};
    HostloomProcess hostloom(options);
    EXPECT_EQ(hostloom.waitForExit(10s), 1);
    const std::string err = hostloom.standardError();
    EXPECT_TRUE(err.starts_with("hostloom: cannot read capture file " + path.string() + ": "))
        << err;
    EXPECT_GT(err.size(), ("hostloom: cannot read capture file " + path.string() + ": ").size());
    EXPECT_FALSE(fs::exists(logFile())) << "nothing may start";
  }
}

}  // namespace
}  // namespace hostloom::e2e
