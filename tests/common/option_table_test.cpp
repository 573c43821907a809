// The table-driven parser with a table of every kind of row: a flag, an
// option with a value, an option that answers alone and a required operand.
#include "common/option_table.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "common/option_values.hpp"

namespace hostloom {
namespace {

// What the handlers fill in. The defaults are what a case expects for each option it leaves out.
struct Line {
  bool quiet = false;
  std::size_t limit = 0;
  bool help = false;
  std::string file;
};

// A row holds the name, the placeholder of its value, the help text and the handler. An empty
// placeholder marks a flag, so `--quiet=yes` is refused; a filled one shows up in the help and in
// "needs a value N". The trailing `true` on `--help` lets it succeed without the required FILE.
constexpr std::array kOptions{
    Option<Line>{"--quiet", "", "say less",
                 [](Line& line, std::string_view) -> Result<void> {
                   line.quiet = true;
                   return {};
                 }},
    Option<Line>{"--limit", "N", "at most N",
                 [](Line& line, std::string_view value) -> Result<void> {
                   const Result<std::size_t> count = parseCount(value);
                   // Hands back the bare reason only. The parser puts the context in front, so
                   // "not a number" reaches the user as "bad value 'ten' for --limit: not a
                   // number".
                   if (!count) return failure(count.error());
                   // A plain assignment, so a repeated option overwrites the earlier value:
                   // `--limit 1 --limit 2` leaves 2.
                   line.limit = *count;
                   return {};
                 }},
    Option<Line>{"--help", "", "show this",
                 [](Line& line, std::string_view) -> Result<void> {
                   line.help = true;
                   return {};
                 },
                 true},
};

constexpr std::array kOperands{
    Operand<Line>{"FILE", "the input", true,
                  [](Line& line, std::string_view value) -> Result<void> {
                    // An empty argument still counts as a given operand, so it gets this far and
                    // yields "bad FILE '': empty name" rather than "missing FILE".
                    if (value.empty()) return failure("empty name");
                    line.file = value;
                    return {};
                  }},
};

const OptionTable<Line> kTable{"tool", "Does one thing.", kOptions, kOperands};

// The list starts with the first real argument; there is no program name to skip.
Result<Line> parse(const std::vector<const char*>& arguments) {
  return parseArguments(kTable, std::span<const char* const>(arguments));
}

struct Accepted {
  std::vector<const char*> arguments;
  bool quiet;
  std::size_t limit;
  bool help;
  std::string file;
};

TEST(OptionTableTest, AcceptsEveryFormOfRow) {
  const std::vector<Accepted> cases{
      {{"in.pcap"}, false, 0, false, "in.pcap"},
      {{"--quiet", "in.pcap"}, true, 0, false, "in.pcap"},
      {{"in.pcap", "--quiet"}, true, 0, false, "in.pcap"},
      {{"--limit", "7", "in.pcap"}, false, 7, false, "in.pcap"},
      {{"--limit=12", "in.pcap"}, false, 12, false, "in.pcap"},
      {{"--limit", "1", "--limit", "2", "x"}, false, 2, false, "x"},  // the last one counts
      {{"--", "--quiet"}, false, 0, false, "--quiet"},                // after --, an operand
      {{"-"}, false, 0, false, "-"},                                  // a lone dash names a file
      {{"--help"}, false, 0, true, ""},  // answers alone: no FILE needed
  };
  // The first argument labels a failure, so every case in this table needs at least one.
  for (const Accepted& c : cases) {
    const Result<Line> line = parse(c.arguments);
    // Has to stop the test on failure, because the checks below dereference the result.
    ASSERT_TRUE(line.ok()) << c.arguments.front() << ": " << line.error();
    EXPECT_EQ(line->quiet, c.quiet) << c.arguments.front();
    EXPECT_EQ(line->limit, c.limit) << c.arguments.front();
    EXPECT_EQ(line->help, c.help) << c.arguments.front();
    EXPECT_EQ(line->file, c.file) << c.arguments.front();
  }
}

// Messages are compared word for word, so a change of wording in the parser shows up here. An
// unknown option is named without its `=3` part. The argument after `--limit` is taken as its
// value even with a leading dash, which is why `-1` fails as a number and not as an unknown
// option.
TEST(OptionTableTest, RejectionsSayWhatIsWrong) {
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases{
      {{"--loud", "x"}, "unknown option '--loud'"},
      {{"--loud=3", "x"}, "unknown option '--loud'"},
      {{"-q", "x"}, "unknown option '-q'"},
      {{"--quiet=yes", "x"}, "option '--quiet' takes no value"},
      {{"x", "--limit"}, "option '--limit' needs a value N"},
      {{"--limit", "ten", "x"}, "bad value 'ten' for --limit: not a number"},
      {{"--limit=", "x"}, "bad value '' for --limit: not a number"},
      {{"--limit", "-1", "x"}, "bad value '-1' for --limit: not a number"},
      {{"--limit", "99999999999999999999999", "x"},
       "bad value '99999999999999999999999' for --limit: too large"},
      {{"a", "b"}, "unexpected argument 'b'"},
      {{}, "missing FILE"},
      {{"--quiet"}, "missing FILE"},
      {{""}, "bad FILE '': empty name"},
  };
  // Failures are labelled with the expected reason, since one case has no arguments to show.
  for (const auto& [arguments, reason] : cases) {
    const Result<Line> line = parse(arguments);
    ASSERT_FALSE(line.ok()) << reason;
    EXPECT_EQ(line.error(), reason);
  }
}

// Both sections share one column: the longest left side, `--limit N`, has 9 characters, and two
// spaces follow it. `FILE` is therefore padded with 7 spaces and `--help` with 5 to reach the same
// 11.
TEST(OptionTableTest, HelpListsEveryRowAligned) {
  EXPECT_EQ(helpText(kTable),
            "usage: tool [OPTION]... FILE\n"
            "Does one thing.\n"
            "\n"
            "Arguments:\n"
            "  FILE       the input\n"
            "\n"
            "Options:\n"
            "  --quiet    say less\n"
            "  --limit N  at most N\n"
            "  --help     show this\n");
  EXPECT_EQ(shortUsage(kTable),
            "usage: tool [OPTION]... FILE\n"
            "Try 'tool --help' for more.\n");
}

TEST(OptionValuesTest, CountsArePlainDecimalDigits) {
  EXPECT_EQ(*parseCount("0"), 0U);
  EXPECT_EQ(*parseCount("007"), 7U);
  // The largest 64-bit value, 2^64 - 1, must still parse. One more, checked at the end, has to be
  // reported as too large instead of wrapping round to 0.
  EXPECT_EQ(*parseCount("18446744073709551615"), 18446744073709551615U);
  // Signs, spaces, suffixes, prefixes and fractions are refused outright, so `1k` does not quietly
  // become 1.
  for (const char* bad : {"", " 1", "1 ", "+1", "1k", "0x10", "1.5"}) {
    EXPECT_FALSE(parseCount(bad).ok()) << '"' << bad << '"';
  }
  EXPECT_EQ(parseCount("18446744073709551616").error(), "too large");
}

}  // namespace
}  // namespace hostloom
