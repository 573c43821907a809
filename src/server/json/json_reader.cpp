/*
 * Walks JSON text with a single cursor, position_, that only moves forward. Callers look at the
 * next value with peekKind, then read it or pass over it with skipValue, which tracks open
 * containers in a bit set instead of calling itself. Small steps such as consumeIf and skipDigits
 * leave the cursor on the byte they could not accept, so unexpected() can name that byte and its
 * offset. Skipped strings and member names go through the full string reader into scratch_, so
 * they are checked as strictly as those that are kept.
 */
#include "server/json/json_reader.hpp"

#include <bitset>

#include "common/ascii_text.hpp"
#include "server/json/utf8_sequence.hpp"

namespace hostloom::server::json {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool isWhitespace(unsigned char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

bool isDigit(unsigned char byte) {
  return byte >= '0' && byte <= '9';
}

// The value of exactly four hexadecimal digits, or -1.
int hexQuadValue(std::string_view digits) {
  // Fewer than four characters arrive here when the text ends inside the escape.
  if (digits.size() != 4) return -1;
  int value = 0;
  for (const char digit : digits) {
    const int digitValue = hexDigitValue(digit);
    if (digitValue < 0) return -1;
    value = value * 16 + digitValue;
  }
  return value;
}

bool isHighSurrogate(unsigned codePoint) {
  return codePoint >= 0xD800 && codePoint <= 0xDBFF;
}
bool isLowSurrogate(unsigned codePoint) {
  return codePoint >= 0xDC00 && codePoint <= 0xDFFF;
}

// Expects a code point up to 0x10FFFF that is not a surrogate; readEscape filters those out first.
// The lead byte gives the length and each later byte carries six bits: 0xE9 becomes 0xC3 0xA9.
void appendUtf8(std::string& out, unsigned codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

// Printable characters are shown in quotes; a space, control byte or byte from 0x7F up is shown in
// hexadecimal, so a line feed reads 0x0a.
std::string describeByte(unsigned char byte) {
  constexpr char kHex[] = "0123456789abcdef";
  if (byte > 0x20 && byte < 0x7F) return std::string{'\'', static_cast<char>(byte), '\''};
  return std::string{'0', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
}

}  // namespace

std::string_view describeKind(ValueKind kind) {
  switch (kind) {
    case ValueKind::object:
      return "an object";
    case ValueKind::array:
      return "an array";
    case ValueKind::string:
      return "a string";
    case ValueKind::number:
      return "a number";
    case ValueKind::boolean:
      return "a boolean";
    case ValueKind::null:
      return "null";
    case ValueKind::invalid:
      break;
  }
  return "not a value";
}

void JsonReader::skipWhitespace() {
  while (!atEnd() && isWhitespace(current())) ++position_;
}

// Looks only and moves nothing. The kind is a promise of the first byte alone: "tru" counts as a
// boolean here and fails later in readLiteral.
ValueKind JsonReader::peekKind() const {
  if (atEnd()) return ValueKind::invalid;
  const unsigned char byte = current();
  switch (byte) {
    case '{':
      return ValueKind::object;
    case '[':
      return ValueKind::array;
    case '"':
      return ValueKind::string;
    case 't':
    case 'f':
      return ValueKind::boolean;
    case 'n':
      return ValueKind::null;
    default:
      break;
  }
  return byte == '-' || isDigit(byte) ? ValueKind::number : ValueKind::invalid;
}

// Must be called before the cursor moves past the offending byte, since both the byte and the
// offset are taken from position_.
Failure JsonReader::unexpected(std::string_view context) const {
  if (atEnd()) return failure("unexpected end of JSON input");
  return failure("invalid character " + describeByte(current()) + " at offset " +
                 std::to_string(position_) + " " + std::string(context));
}

bool JsonReader::consumeIf(char expected) {
  if (atEnd() || text_[position_] != expected) return false;
  ++position_;
  return true;
}

Result<void> JsonReader::expect(char expected, std::string_view context) {
  if (!consumeIf(expected)) return unexpected(context);
  return {};
}

// Goes letter by letter so that a fault points at the first wrong letter: "nulx" is reported at
// the x. What follows the word is not looked at; in "nullx" the x is left for the next step to
// refuse.
Result<void> JsonReader::readLiteral(std::string_view word) {
  for (const char letter : word) {
    if (!consumeIf(letter)) return unexpected("in literal");
  }
  return {};
}

Result<void> JsonReader::readNull() {
  return readLiteral("null");
}

// Requires at least one digit, which is what refuses "-", "1." and "1e".
Result<void> JsonReader::skipDigits(std::string_view context) {
  if (atEnd() || !isDigit(current())) return unexpected(context);
  while (!atEnd() && isDigit(current())) ++position_;
  return {};
}

// Checks the form only and computes no value, so a number of any size passes. It stops at the
// first byte that cannot continue the number and leaves that byte to the caller.
Result<void> JsonReader::skipNumber() {
  consumeIf('-');
  // A leading zero stands alone; "01" is a zero followed by a stray digit.
  if (!consumeIf('0')) {
    if (auto digits = skipDigits("in numeric literal"); !digits) return digits;
  }
  if (consumeIf('.')) {
    if (auto digits = skipDigits("after decimal point in numeric literal"); !digits) return digits;
  }
  if (consumeIf('e') || consumeIf('E')) {
    if (!consumeIf('+')) consumeIf('-');
    return skipDigits("in exponent of numeric literal");
  }
  return {};
}

// Four digits give at most 0xFFFF, so the value cannot overflow. The cursor moves only past valid
// digits.
Result<unsigned> JsonReader::readHexQuad() {
  unsigned value = 0;
  for (int digit = 0; digit < 4; ++digit) {
    const int digitValue = atEnd() ? -1 : hexDigitValue(static_cast<char>(current()));
    if (digitValue < 0) return unexpected("in \\u hexadecimal character escape");
    value = value * 16 + static_cast<unsigned>(digitValue);
    ++position_;
  }
  return value;
}

Result<void> JsonReader::readEscape(std::string& out) {
  // The one-letter escapes and the bytes they stand for, position by position.
  constexpr std::string_view kLetters = "\"\\/bfnrt";
  // Must stay aligned with kLetters: 'n' is at index 5 there, and index 5 here is the line feed.
  constexpr std::string_view kBytes = "\"\\/\b\f\n\r\t";
  if (atEnd()) return unexpected("in string escape code");
  const char code = static_cast<char>(current());
  if (const auto index = kLetters.find(code); index != std::string_view::npos) {
    ++position_;
    out.push_back(kBytes[index]);
    return {};
  }
  if (code != 'u') return unexpected("in string escape code");
  ++position_;
  const Result<unsigned> quad = readHexQuad();
  if (!quad) return failure(quad.error());
  const unsigned codePoint = *quad;
  if (isHighSurrogate(codePoint) && text_.substr(position_, 2) == "\\u") {
    // Only a low surrogate completes the pair; any other escape is left to
    // be read on its own.
    const int low = hexQuadValue(text_.substr(position_ + 2, 4));
    if (low >= 0 && isLowSurrogate(static_cast<unsigned>(low))) {
      position_ += 6;
      appendUtf8(out,
                 0x10000 + ((codePoint - 0xD800) << 10) + (static_cast<unsigned>(low) - 0xDC00));
      return {};
    }
  }
  // A high surrogate whose partner did not fit also ends here. The cursor still stands before the
  // following escape, so the string loop reads that one next and reports it if it is malformed.
  if (isHighSurrogate(codePoint) || isLowSurrogate(codePoint)) {
    out.append(kReplacementCharacter);
  } else {
    appendUtf8(out, codePoint);
  }
  return {};
}

// On failure `out` keeps what was decoded up to the fault, so callers should use it only after
// success.
Result<void> JsonReader::readString(std::string& out) {
  out.clear();
  if (auto opened = expect('"', "looking for the start of a string"); !opened) return opened;
  for (;;) {
    if (atEnd()) return unexpected("in string literal");
    const unsigned char byte = current();
    if (byte == '"') {
      ++position_;
      return {};
    }
    if (byte == '\\') {
      ++position_;
      if (auto escape = readEscape(out); !escape) return escape;
    } else if (byte < 0x20) {
      return unexpected("in string literal");
    } else if (byte < 0x80) {
      // Plain ASCII is gathered into a run and appended at once. The first byte is already known
      // to be plain, so the run is never empty and the outer loop advances.
      const std::size_t runStart = position_;
      while (!atEnd() && current() >= 0x20 && current() < 0x80 && current() != '"' &&
             current() != '\\') {
        ++position_;
      }
      out.append(text_.substr(runStart, position_ - runStart));
    } else {
      const auto* start = reinterpret_cast<const unsigned char*>(text_.data()) + position_;
      const auto* end = reinterpret_cast<const unsigned char*>(text_.data()) + text_.size();
      const std::size_t length = utf8SequenceLength(start, end);
      // Only one byte is given up, so decoding resumes at the very next byte and a valid character
      // there is not lost.
      if (length == 0) {
        out.append(kReplacementCharacter);
        ++position_;
      } else {
        out.append(text_.substr(position_, length));
        position_ += length;
      }
    }
  }
}

Result<void> JsonReader::readMemberName(std::string& name) {
  skipWhitespace();
  // Tested ahead of readString only to give a message about keys; this also refuses the trailing
  // comma in {"a":1,}.
  if (atEnd() || current() != '"') return unexpected("looking for beginning of object key string");
  if (auto read = readString(name); !read) return read;
  skipWhitespace();
  // Leaves the cursor directly after the colon; whitespace before the value is for the caller to
  // skip.
  return expect(':', "after object key");
}

// An object or array is not accepted here; skipValue handles those before calling. The default
// branch reports any byte that starts no value.
Result<void> JsonReader::skipScalar() {
  switch (peekKind()) {
    case ValueKind::string:
      return readString(scratch_);
    case ValueKind::number:
      return skipNumber();
    case ValueKind::boolean:
      return readLiteral(current() == 't' ? "true" : "false");
    case ValueKind::null:
      return readNull();
    default:
      break;
  }
  return unexpected("looking for beginning of value");
}

// Each outer pass starts one value, and the inner loop closes whatever ends with it. For {"a":[1]}
// the depth goes to 1, then 2; after the 1 is read, ']' and '}' bring it back to 0 and the method
// returns. Text after the value is left unread for the caller.
Result<void> JsonReader::skipValue() {
  // One bit per open container: set for an object, clear for an array.
  std::bitset<kMaxDepth> openObjects;
  std::size_t depth = 0;
  for (;;) {
    skipWhitespace();
    const ValueKind kind = peekKind();
    bool valueEnded = true;
    if (kind == ValueKind::object || kind == ValueKind::array) {
      // Checked before the bit is written, which keeps the index inside openObjects.
      if (depth == kMaxDepth) {
        return failure("exceeded max depth of " + std::to_string(kMaxDepth) + " at offset " +
                       std::to_string(position_));
      }
      const bool object = kind == ValueKind::object;
      openObjects[depth++] = object;
      ++position_;
      skipWhitespace();
      // An empty container is itself a complete value, so valueEnded stays true and its parent is
      // handled next.
      if (consumeIf(object ? '}' : ']')) {
        --depth;
      } else {
        if (object) {
          if (auto name = readMemberName(scratch_); !name) return name;
        }
        valueEnded = false;
      }
    } else if (auto scalar = skipScalar(); !scalar) {
      return scalar;
    }
    // After a complete value: close what ends here, or step to the next element.
    while (valueEnded) {
      if (depth == 0) return {};
      skipWhitespace();
      const bool object = openObjects[depth - 1];
      if (consumeIf(',')) {
        if (object) {
          if (auto name = readMemberName(scratch_); !name) return name;
        }
        // The comma demands another value: in [1,] the next pass meets ']' and skipScalar refuses
        // it.
        valueEnded = false;
      } else if (consumeIf(object ? '}' : ']')) {
        // Closing a container completes a value of its parent, so the loop goes on one level up.
        --depth;
      } else {
        return unexpected(object ? "after object key:value pair" : "after array element");
      }
    }
  }
}

}  // namespace hostloom::server::json
