#pragma once
// A forward-only reader of JSON text, for requests from outside: it checks
// well-formedness as it goes, never recurses, and describes the first fault
// it meets.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace hostloom::server::json {

enum class ValueKind { object, array, string, number, boolean, null, invalid };

// "an object", "a string", ...: the kind as a failure description names it.
std::string_view describeKind(ValueKind kind);

class JsonReader {
 public:
  // Containers nested deeper than this are refused rather than followed.
  static constexpr std::size_t kMaxDepth = 10000;

  explicit JsonReader(std::string_view text) : text_(text) {}

  void skipWhitespace();
  bool atEnd() const { return position_ == text_.size(); }

  // The kind of value that starts at the cursor, judged by its first byte.
  ValueKind peekKind() const;

  // Each read fails with a description of the first fault it meets; the
  // cursor is then somewhere inside the faulty value.

  // Consumes `expected` if it is next.
  Result<void> expect(char expected, std::string_view context);
  // Consumes `expected` if it is next; its absence is no fault.
  bool consumeIf(char expected);

  // Reads the string at the cursor into `out` (replacing its content).
  // Escaped surrogate pairs join; lone surrogates and bytes that are not
  // UTF-8 become U+FFFD.
  Result<void> readString(std::string& out);
  // Reads `"name"` and the colon after it, with whitespace around them.
  Result<void> readMemberName(std::string& name);
  // Consumes the literal null at the cursor.
  Result<void> readNull();
  // Consumes one well-formed value of any kind.
  Result<void> skipValue();

  // The fault at the cursor: the byte found there, or the end.
  Failure unexpected(std::string_view context) const;

 private:
  unsigned char current() const { return static_cast<unsigned char>(text_[position_]); }
  Result<void> readLiteral(std::string_view word);
  Result<void> skipNumber();
  Result<void> skipScalar();
  Result<void> readEscape(std::string& out);
  Result<unsigned> readHexQuad();
  Result<void> skipDigits(std::string_view context);

  std::string_view text_;
  std::size_t position_ = 0;
  std::string scratch_;  // the content of strings that are skipped
};

}  // namespace hostloom::server::json
