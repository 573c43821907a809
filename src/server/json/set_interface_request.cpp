#include "server/json/set_interface_request.hpp"

#include "common/ascii_text.hpp"
#include "server/json/json_reader.hpp"

namespace hostloom::server::json {
namespace {

constexpr std::string_view kInterfaceKey = "interface";

// The record has the one field, so an exact match and a match ignoring the
// case of ASCII letters select the same thing.
bool selectsInterface(std::string_view key) {
  return asciiEqualsIgnoringCase(key, kInterfaceKey);
}

// A string replaces the field and null leaves it as it was; a value of any
// other kind is refused.
Result<void> readInterfaceValue(JsonReader& reader, std::string& interface, std::string& scratch,
                                std::string_view key) {
  const ValueKind kind = reader.peekKind();
  switch (kind) {
    case ValueKind::null:
      return reader.readNull();
    case ValueKind::string:
      if (auto read = reader.readString(scratch); !read) return read;
      interface.swap(scratch);
      return {};
    case ValueKind::invalid:
      return reader.unexpected("looking for beginning of value");
    default:
      break;
  }
  return failure("cannot read " + std::string(describeKind(kind)) +
                 " into the string field Interface (key \"" + std::string(key) + "\")");
}

// Called with the cursor on the opening brace.
Result<SetInterfaceRequest> readObject(JsonReader& reader) {
  SetInterfaceRequest request;
  std::string key;
  std::string scratch;
  (void)reader.expect('{', "looking for beginning of object");
  reader.skipWhitespace();
  if (reader.consumeIf('}')) return request;
  do {
    if (auto name = reader.readMemberName(key); !name) return failure(name.error());
    reader.skipWhitespace();
    const Result<void> read = selectsInterface(key)
                                  ? readInterfaceValue(reader, request.Interface, scratch, key)
                                  : reader.skipValue();
    if (!read) return failure(read.error());
    reader.skipWhitespace();
  } while (reader.consumeIf(','));
  if (auto closed = reader.expect('}', "after object key:value pair"); !closed) {
    return failure(closed.error());
  }
  return request;
}

}  // namespace

Result<SetInterfaceRequest> readSetInterfaceRequest(std::string_view body) {
  JsonReader reader(body);
  reader.skipWhitespace();
  if (reader.atEnd()) return failure("empty request body");
  const ValueKind kind = reader.peekKind();
  switch (kind) {
    case ValueKind::object:
      return readObject(reader);
    case ValueKind::null:
      if (auto null = reader.readNull(); !null) return failure(null.error());
      return SetInterfaceRequest{};
    case ValueKind::invalid:
      return reader.unexpected("looking for beginning of value");
    default:
      break;
  }
  // A malformed value is reported as such before its kind is.
  if (auto skipped = reader.skipValue(); !skipped) return failure(skipped.error());
  return failure("cannot read " + std::string(describeKind(kind)) +
                 " into the set-interface request object");
}

}  // namespace hostloom::server::json
