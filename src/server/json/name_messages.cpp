#include "server/json/name_messages.hpp"

#include "common/address_text.hpp"
#include "server/json/escaped_text.hpp"
#include "server/json/output_cursor.hpp"

namespace hostloom::server::json {
namespace {

constexpr std::string_view kMessageHead = "{\"names\":";
constexpr std::string_view kMessageTail = "}\n";
constexpr std::string_view kEmptyMessage = "{\"names\":{}}\n";

void writeObject(OutputCursor& cursor, std::span<const names::NamedHost> hosts) {
  cursor.put('{');
  bool first = true;
  for (const names::NamedHost& host : hosts) {
    constexpr std::size_t kFixed = sizeof ",\"\":\"\"";
    char* out = cursor.ensure(kFixed + hostloom::kMaxIpText + maxEscapedSize(host.name.size()));
    if (!first) *out++ = ',';
    *out++ = '"';
    const std::size_t addressLength =
        hostloom::formatIp(host.address.version, host.address.bytes, out);
    if (addressLength == 0) continue;  // no address: what was put here is not kept
    out += addressLength;
    out = putLiteral(out, "\":\"");
    out = writeEscapedText(out, host.name);
    *out++ = '"';
    cursor.advanceTo(out);
    first = false;
  }
  cursor.put('}');
}

}  // namespace

void writeNameTable(std::string& out, std::span<const names::NamedHost> hosts) {
  {
    OutputCursor cursor(out);
    writeObject(cursor, hosts);
  }
  out += '\n';
}

void writeNamesMessage(std::string& out, std::span<const names::NamedHost> hosts) {
  out += kMessageHead;
  {
    OutputCursor cursor(out);
    writeObject(cursor, hosts);
  }
  out += kMessageTail;
}

std::string nameTableOf(std::string_view namesMessage) {
  if (!namesMessage.starts_with(kMessageHead) || !namesMessage.ends_with(kMessageTail)) {
    return "{}\n";
  }
  std::string table(namesMessage.substr(
      kMessageHead.size(), namesMessage.size() - kMessageHead.size() - kMessageTail.size()));
  table += '\n';
  return table;
}

bool namesNothing(std::string_view namesMessage) {
  return namesMessage == kEmptyMessage;
}

}  // namespace hostloom::server::json
