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

SetInterfaceRequest failure(std::string error) {
  return {false, {}, std::move(error)};
}

SetInterfaceRequest success(std::string interface) {
  return {true, std::move(interface), {}};
}

// A string replaces the field and null leaves it as it was; a value of any
// other kind is refused.
bool readInterfaceValue(JsonReader& reader, std::string& interface, std::string& scratch,
                        std::string_view key) {
  const ValueKind kind = reader.peekKind();
  switch (kind) {
    case ValueKind::null:
      return reader.readNull();
    case ValueKind::string:
      if (!reader.readString(scratch)) return false;
      interface.swap(scratch);
      return true;
    case ValueKind::invalid:
      return reader.failUnexpected("looking for beginning of value");
    default:
      break;
  }
  return reader.failWith("cannot read " + std::string(describeKind(kind)) +
                         " into the string field Interface (key \"" + std::string(key) + "\")");
}

SetInterfaceRequest readObject(JsonReader& reader) {
  std::string interface;
  std::string key;
  std::string scratch;
  reader.expect('{', "looking for beginning of object");
  reader.skipWhitespace();
  if (reader.consumeIf('}')) return success({});
  do {
    if (!reader.readMemberName(key)) return failure(reader.error());
    reader.skipWhitespace();
    const bool read = selectsInterface(key) ? readInterfaceValue(reader, interface, scratch, key)
                                            : reader.skipValue();
    if (!read) return failure(reader.error());
    reader.skipWhitespace();
  } while (reader.consumeIf(','));
  if (!reader.expect('}', "after object key:value pair")) return failure(reader.error());
  return success(std::move(interface));
}

}  // namespace

SetInterfaceRequest readSetInterfaceRequest(std::string_view body) {
  JsonReader reader(body);
  reader.skipWhitespace();
  if (reader.atEnd()) return failure("empty request body");
  const ValueKind kind = reader.peekKind();
  switch (kind) {
    case ValueKind::object:
      return readObject(reader);
    case ValueKind::null:
      if (!reader.readNull()) return failure(reader.error());
      return success({});
    case ValueKind::invalid:
      reader.failUnexpected("looking for beginning of value");
      return failure(reader.error());
    default:
      break;
  }
  // A malformed value is reported as such before its kind is.
  if (!reader.skipValue()) return failure(reader.error());
  return failure("cannot read " + std::string(describeKind(kind)) +
                 " into the set-interface request object");
}

}  // namespace hostloom::server::json
