#include "server/json/text_field_request.hpp"

#include "common/ascii_text.hpp"
#include "server/json/json_reader.hpp"

namespace hostloom::server::json {
namespace {

// The record has the one field, so an exact match and a match ignoring the
// case of ASCII letters select the same thing.
bool selectsField(std::string_view key, const TextFieldForm& form) {
  return asciiEqualsIgnoringCase(key, form.key);
}

// A string replaces the field and null leaves it as it was; a value of any
// other kind is refused.
Result<void> readFieldValue(JsonReader& reader, std::string& field, std::string& scratch,
                            std::string_view key, const TextFieldForm& form) {
  const ValueKind kind = reader.peekKind();
  switch (kind) {
    case ValueKind::null:
      return reader.readNull();
    case ValueKind::string:
      if (auto read = reader.readString(scratch); !read) return read;
      field.swap(scratch);
      return {};
    case ValueKind::invalid:
      return reader.unexpected("looking for beginning of value");
    default:
      break;
  }
  return failure("cannot read " + std::string(describeKind(kind)) + " into the string field " +
                 std::string(form.fieldName) + " (key \"" + std::string(key) + "\")");
}

// Called with the cursor on the opening brace.
Result<std::string> readObject(JsonReader& reader, const TextFieldForm& form) {
  std::string text;
  std::string key;
  std::string scratch;
  (void)reader.expect('{', "looking for beginning of object");
  reader.skipWhitespace();
  if (reader.consumeIf('}')) return text;
  do {
    if (auto name = reader.readMemberName(key); !name) return failure(name.error());
    reader.skipWhitespace();
    const Result<void> read = selectsField(key, form)
                                  ? readFieldValue(reader, text, scratch, key, form)
                                  : reader.skipValue();
    if (!read) return failure(read.error());
    reader.skipWhitespace();
  } while (reader.consumeIf(','));
  if (auto closed = reader.expect('}', "after object key:value pair"); !closed) {
    return failure(closed.error());
  }
  return text;
}

}  // namespace

Result<std::string> readTextFieldRequest(std::string_view body, const TextFieldForm& form) {
  JsonReader reader(body);
  reader.skipWhitespace();
  if (reader.atEnd()) return failure("empty request body");
  const ValueKind kind = reader.peekKind();
  switch (kind) {
    case ValueKind::object:
      return readObject(reader, form);
    case ValueKind::null:
      if (auto null = reader.readNull(); !null) return failure(null.error());
      return std::string();
    case ValueKind::invalid:
      return reader.unexpected("looking for beginning of value");
    default:
      break;
  }
  // A malformed value is reported as such before its kind is.
  if (auto skipped = reader.skipValue(); !skipped) return failure(skipped.error());
  return failure("cannot read " + std::string(describeKind(kind)) + " into the " +
                 std::string(form.objectName));
}

}  // namespace hostloom::server::json
