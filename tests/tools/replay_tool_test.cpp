// Drives the hostloom-replay executable over the shared capture files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hostloom {
namespace {

namespace fs = std::filesystem;

// A status of -1 means that no exit code was obtained, because the pipe could not be opened or the
// command did not exit normally.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Gives an empty string when the file can't be opened, so a missing file and an empty one look the
// same to the caller.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the tool through the shell. The pipe carries standard output only, so standard error goes
// to a temporary file and is read back afterwards. The arguments are put into the command line
// unquoted, so the shell splits them at spaces.
ToolRun replay(const std::string& arguments) {
  const fs::path errPath =
      fs::temp_directory_path() / ("hostloom-replay-err-" + std::to_string(::getpid()));
  const std::string command =
      std::string(HOSTLOOM_REPLAY) + " " + arguments + " 2>" + errPath.string();
  ToolRun run;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.out.append(buffer, n);
  // pclose waits for the command to end, so the error file is complete when it is read below.
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = readFile(errPath);
  fs::remove(errPath);
  return run;
}

std::string capture(const std::string& name) {
  return std::string(HOSTLOOM_CAPTURES_DIR) + "/" + name;
}

class ReplayToolTest : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so tests on this fixture need no check
  // of their own for the captures.
  void SetUp() override {
    if (!fs::exists(HOSTLOOM_CAPTURES_DIR))
      GTEST_SKIP() << "no captures at " << HOSTLOOM_CAPTURES_DIR;
  }
};

struct RecordsCase {
  const char* name;
  const char* file;
  // The fields are frame number, source and destination IP, source and destination MAC, protocol,
  // source port and destination port. Empty MAC fields keep their tabs, which is why three tabs
  // stand in a row there.
  std::string expected;  // the whole standard output
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from ReplayToolTest.
class ReplayRecordsTest : public ReplayToolTest,
                          public ::testing::WithParamInterface<RecordsCase> {};

TEST_P(ReplayRecordsTest, PrintsOneTabSeparatedLinePerRecord) {
  const ToolRun run = replay("--records " + capture(GetParam().file));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, GetParam().expected);
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Captures, ReplayRecordsTest,
    ::testing::Values(RecordsCase{"Ethernet", "accecn_handshake.pcap",
                                  "1\t31.133.146.248\t66.228.43.12\t00:0c:29:f7:80:12\t18:fd:74:07:"
                                  "45:cd\tTCP\t16433\t80\n"
                                  "2\t66.228.43.12\t31.133.146.248\t18:fd:74:07:45:cd\t00:0c:29:f7:"
                                  "80:12\tTCP\t80\t16433\n"
                                  "3\t31.133.146.248\t66.228.43.12\t00:0c:29:f7:80:12\t18:fd:74:07:"
                                  "45:cd\tTCP\t16433\t80\n"
                                  "4\t31.133.146.248\t66.228.43.12\t00:0c:29:f7:80:12\t18:fd:74:07:"
                                  "45:cd\tTCP\t16433\t80\n"
                                  "5\t66.228.43.12\t31.133.146.248\t18:fd:74:07:45:cd\t00:0c:29:f7:"
                                  "80:12\tTCP\t80\t16433\n"
                                  "6\t66.228.43.12\t31.133.146.248\t18:fd:74:07:45:cd\t00:0c:29:f7:"
                                  "80:12\tTCP\t80\t16433\n"},
                      RecordsCase{"LinuxCookedHasNoMacs", "tcp-handshake-nano.pcap",
                                  "1\t131.155.215.69\t137.116.81.94\t\t\tTCP\t46656\t80\n"
                                  "2\t137.116.81.94\t131.155.215.69\t\t\tTCP\t80\t46656\n"
                                  "3\t131.155.215.69\t137.116.81.94\t\t\tTCP\t46656\t80\n"},
                      RecordsCase{"NullLoopbackHasNoMacs", "dns-badcookie.pcap",
                                  "1\t127.0.0.1\t127.0.0.1\t\t\tUDP\t54954\t53\n"
                                  "2\t127.0.0.1\t127.0.0.1\t\t\tUDP\t53\t54954\n"
                                  "3\t127.0.0.1\t127.0.0.1\t\t\tUDP\t49830\t53\n"
                                  "4\t127.0.0.1\t127.0.0.1\t\t\tUDP\t53\t49830\n"},
                      // ICMPv6 alone: frames are read, none becomes a record.
                      RecordsCase{"NoTransportNoLines", "icmpv6.pcap", ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(ReplayToolTest, SummaryCountsFramesRecordsNodesAndEdges) {
  const ToolRun run = replay(capture("accecn_handshake.pcap"));
  ASSERT_EQ(run.status, 0) << run.err;
  // The match ends at "seconds: " because the time differs from run to run.
  EXPECT_NE(run.out.find("frames: 6\nrecords: 6\nnodes: 2\nedges: 2\nseconds: "), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\nframes per second: "), std::string::npos) << run.out;
}

TEST_F(ReplayToolTest, TheSummaryCountsNamedHostsUnlessNamesAreNotRead) {
  const ToolRun named = replay(capture("accecn_handshake.pcap"));
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(named.out.ends_with("\nnames: 0\n")) << named.out;
  const ToolRun unnamed = replay("--no-names " + capture("accecn_handshake.pcap"));
  ASSERT_EQ(unnamed.status, 0) << unnamed.err;
  EXPECT_NE(unnamed.out.find("frames: 6\nrecords: 6\nnodes: 2\nedges: 2\nseconds: "),
            std::string::npos)
      << unnamed.out;
  EXPECT_EQ(unnamed.out.find("names:"), std::string::npos) << unnamed.out;
}

TEST_F(ReplayToolTest, SummaryOfAMixedCaptureCountsOnlyFramesWithTransport) {
  const ToolRun records = replay("--records " + capture("afs.pcap"));
  const ToolRun summary = replay(capture("afs.pcap"));
  ASSERT_EQ(summary.status, 0) << summary.err;
  // The records mode prints one line per record, so its line count is the record count the summary
  // must show for the same file.
  const auto lines = std::count(records.out.begin(), records.out.end(), '\n');
  // The line break after the number makes the match exact: without it, an expected 59 would also
  // be found in 590.
  EXPECT_NE(summary.out.find("frames: 601\nrecords: " + std::to_string(lines) + "\n"),
            std::string::npos)
      << summary.out;
  // Makes sure the capture really holds frames that yield no record; otherwise the comparison
  // above would not tell records from frames.
  EXPECT_LT(lines, 601);
}

TEST_F(ReplayToolTest, FloorReadsTheSameFramesAndFoldsNothing) {
  const ToolRun run = replay("--floor " + capture("afs.pcap"));
  ASSERT_EQ(run.status, 0) << run.err;
  // The floor mode only reads and counts frames, so the other three counts stay at zero.
  EXPECT_TRUE(run.out.starts_with("frames: 601\nrecords: 0\nnodes: 0\nedges: 0\nseconds: "))
      << run.out;
}

TEST_F(ReplayToolTest, GraphPrintsTheSnapshotAsGetGraphAnswersIt) {
  const ToolRun run = replay("--graph " + capture("accecn_handshake.pcap"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("{\"nodes\":[{\"id\":\"node-1-")) << run.out;
  EXPECT_TRUE(run.out.ends_with("]}\n")) << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
  const std::string counted = replay(capture("accecn_handshake.pcap")).out;
  EXPECT_NE(counted.find("nodes: 2\nedges: 2\n"), std::string::npos) << counted;
  const std::string edges = run.out.substr(run.out.find("\"edges\":"));
  std::size_t sources = 0;
  for (std::size_t at = edges.find("\"source\""); at != std::string::npos;
       at = edges.find("\"source\"", at + 1)) {
    ++sources;
  }
  EXPECT_EQ(sources, 2u) << run.out;
}

struct BadFileCase {
  const char* name;
  std::string contents;  // written to a temporary file; empty: no file at all
};

class ReplayBadFileTest : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(ReplayBadFileTest, FailsWithStatusOneAndAClearError) {
  const fs::path path =
      fs::temp_directory_path() / (std::string("hostloom-replay-bad-") + GetParam().name + ".pcap");
  fs::remove(path);
  if (!GetParam().contents.empty()) std::ofstream(path, std::ios::binary) << GetParam().contents;
  for (const char* mode : {"", "--records ", "--floor ", "--graph "}) {
    const ToolRun run = replay(mode + path.string());
    EXPECT_EQ(run.status, 1) << mode;
    EXPECT_TRUE(run.err.starts_with("hostloom-replay: " + path.string() + ": ")) << run.err;
    EXPECT_EQ(run.out.find("frames:"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("nodes"), std::string::npos) << run.out;
  }
  fs::remove(path);
}

// Called while the parameter list is built, where no fixture can skip the test. Without the
// captures it falls back to the four magic bytes of a little-endian pcap file, which are also too
// short to be a complete capture.
std::string truncatedCapture() {
  if (!fs::exists(HOSTLOOM_CAPTURES_DIR)) return "\xd4\xc3\xb2\xa1";
  // Keeps the file header and cuts the first frame short.
  return readFile(capture("afs.pcap")).substr(0, 100);
}

INSTANTIATE_TEST_SUITE_P(Files, ReplayBadFileTest,
                         ::testing::Values(BadFileCase{"Missing", ""},
                                           BadFileCase{"NotACapture", "this is no capture file\n"},
                                           BadFileCase{"Truncated", truncatedCapture()}),
                         [](const auto& info) { return info.param.name; });

struct UsageCase {
  const char* arguments;
  const char* reason;
};

TEST(ReplayTool, WrongArgumentsPrintTheReasonAndUsage) {
  const UsageCase cases[] = {
      {"", "missing FILE"},
      {"--records", "missing FILE"},
      {"--graph", "missing FILE"},
      {"--bogus file", "unknown option '--bogus'"},
      {"a b c", "unexpected argument 'b'"},
      {"--records --graph file", "bad value '' for --graph: one mode at a time"},
      {"--with=bytes file", "option '--with' needs --graph"},
  };
  for (const UsageCase& c : cases) {
    const ToolRun run = replay(c.arguments);
    EXPECT_EQ(run.status, 2) << c.arguments;
    EXPECT_EQ(run.err, std::string("hostloom-replay: ") + c.reason +
                           "\nusage: hostloom-replay [OPTION]... FILE\n"
                           "Try 'hostloom-replay --help' for more.\n")
        << c.arguments;
    EXPECT_EQ(run.out, "") << c.arguments;
  }
}

// Read by the same option table as hostloom's: --help is no file name.
TEST(ReplayTool, HelpAndVersionAnswerAlone) {
  const ToolRun help = replay("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: hostloom-replay [OPTION]... FILE\n")) << help.out;
  for (const char* option :
       {"--records", "--floor", "--graph", "--with LIST", "--no-names", "--version"}) {
    EXPECT_NE(help.out.find(std::string("\n  ") + option), std::string::npos) << option;
  }
  EXPECT_EQ(help.err, "");
  const ToolRun version = replay("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("hostloom-replay ")) << version.out;
  EXPECT_TRUE(version.out.ends_with("\n")) << version.out;
}

}  // namespace
}  // namespace hostloom
