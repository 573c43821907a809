#include "flows/template_plan.hpp"

#include <array>

namespace hostloom::flows {
namespace {

// RFC 5103's enterprise number: its elements are the reverse direction's
// counterparts of the IANA elements of the same number.
constexpr std::uint32_t kReverseEnterprise = 29305;

struct RoleRule {
  std::uint16_t id;
  FieldRole role;
  std::uint16_t fewest;  // bytes
  std::uint16_t most;
};

// Counters may come in reduced size (RFC 7011 section 6.2), so they take 1
// to 8 bytes; addresses, ports and the protocol take their exact size.
constexpr std::array kIanaRules{
    RoleRule{1, FieldRole::Bytes, 1, 8},        RoleRule{2, FieldRole::Packets, 1, 8},
    RoleRule{4, FieldRole::Protocol, 1, 1},     RoleRule{7, FieldRole::SrcPort, 2, 2},
    RoleRule{8, FieldRole::SrcV4, 4, 4},        RoleRule{11, FieldRole::DstPort, 2, 2},
    RoleRule{12, FieldRole::DstV4, 4, 4},       RoleRule{21, FieldRole::EndUptime, 4, 4},
    RoleRule{22, FieldRole::StartUptime, 4, 4}, RoleRule{27, FieldRole::SrcV6, 16, 16},
    RoleRule{28, FieldRole::DstV6, 16, 16},     RoleRule{150, FieldRole::StartSeconds, 4, 4},
    RoleRule{151, FieldRole::EndSeconds, 4, 4}, RoleRule{152, FieldRole::StartMillis, 8, 8},
    RoleRule{153, FieldRole::EndMillis, 8, 8},
};
constexpr std::array kReverseRules{
    RoleRule{1, FieldRole::ReverseBytes, 1, 8},
    RoleRule{2, FieldRole::ReversePackets, 1, 8},
};

FieldRole matchRule(std::span<const RoleRule> rules, const TemplateField& field) noexcept {
  for (const RoleRule& rule : rules) {
    if (rule.id != field.id) continue;
    const bool fits = field.length >= rule.fewest && field.length <= rule.most;
    return fits ? rule.role : FieldRole::Skip;
  }
  return FieldRole::Skip;
}

std::uint64_t readUnsigned(const decode::ByteCursor& cursor, std::size_t offset,
                           std::size_t length) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < length; ++i) value = value << 8 | cursor.u8(offset + i);
  return value;
}

void copyAddress(const decode::ByteCursor& cursor, std::size_t offset, std::uint8_t version,
                 IpAddress& out) noexcept {
  std::array<std::uint8_t, 16> bytes{};
  (void)cursor.copy(offset, std::span(bytes).first(version == 4 ? 4 : 16));
  assignIpAddress(out, version, bytes);
}

// A variable-length field's own length: one byte, or 255 and two more.
bool variableLength(const decode::ByteCursor& cursor, std::size_t& offset,
                    std::size_t& length) noexcept {
  if (!cursor.has(offset + 1)) return false;
  length = cursor.u8(offset);
  offset += 1;
  if (length == 255) {
    if (!cursor.has(offset + 2)) return false;
    length = cursor.be16(offset);
    offset += 2;
  }
  return true;
}

}  // namespace

FieldRole fieldRole(const TemplateField& field) noexcept {
  if (field.length == kVariableLength) return FieldRole::Skip;
  if (field.enterprise == 0) return matchRule(kIanaRules, field);
  if (field.enterprise == kReverseEnterprise) return matchRule(kReverseRules, field);
  return FieldRole::Skip;
}

void fillField(FieldRole role, const decode::ByteCursor& cursor, std::size_t offset,
               std::size_t length, FlowRecord& out) noexcept {
  switch (role) {
    case FieldRole::Skip:
      return;
    case FieldRole::SrcV4:
      return copyAddress(cursor, offset, 4, out.srcAddress);
    case FieldRole::DstV4:
      return copyAddress(cursor, offset, 4, out.dstAddress);
    case FieldRole::SrcV6:
      return copyAddress(cursor, offset, 6, out.srcAddress);
    case FieldRole::DstV6:
      return copyAddress(cursor, offset, 6, out.dstAddress);
    case FieldRole::Protocol:
      out.protocol = cursor.u8(offset);
      return;
    case FieldRole::SrcPort:
      out.srcPort = cursor.be16(offset);
      return;
    case FieldRole::DstPort:
      out.dstPort = cursor.be16(offset);
      return;
    case FieldRole::Packets:
      out.packets = readUnsigned(cursor, offset, length);
      return;
    case FieldRole::Bytes:
      out.bytes = readUnsigned(cursor, offset, length);
      return;
    case FieldRole::ReversePackets:
      out.reversePackets = readUnsigned(cursor, offset, length);
      return;
    case FieldRole::ReverseBytes:
      out.reverseBytes = readUnsigned(cursor, offset, length);
      return;
    case FieldRole::StartSeconds:
      out.startMs = std::uint64_t{cursor.be32(offset)} * 1000;
      return;
    case FieldRole::EndSeconds:
      out.endMs = std::uint64_t{cursor.be32(offset)} * 1000;
      return;
    case FieldRole::StartMillis:
      out.startMs = readUnsigned(cursor, offset, 8);
      return;
    case FieldRole::EndMillis:
      out.endMs = readUnsigned(cursor, offset, 8);
      return;
    // Kept as uptimes here; the message header turns them into times.
    case FieldRole::StartUptime:
      out.startMs = cursor.be32(offset);
      return;
    case FieldRole::EndUptime:
      out.endMs = cursor.be32(offset);
      return;
  }
}

TemplatePlan::TemplatePlan(std::span<const TemplateField> fields, bool options)
    : fieldCount_(fields.size()), options_(options) {
  std::size_t offset = 0;
  for (const TemplateField& field : fields) variable_ |= field.length == kVariableLength;
  for (const TemplateField& field : fields) {
    const FieldRole role = options ? FieldRole::Skip : fieldRole(field);
    uptimes_ |= role == FieldRole::StartUptime || role == FieldRole::EndUptime;
    if (field.length == kVariableLength) {
      minimumLength_ += 1;
    } else {
      minimumLength_ += field.length;
    }
    if (variable_) {
      picks_.push_back({0, field.length, role});
    } else if (role != FieldRole::Skip) {
      picks_.push_back({static_cast<std::uint16_t>(offset), field.length, role});
    }
    offset += field.length == kVariableLength ? 0 : field.length;
  }
}

bool TemplatePlan::read(decode::ByteCursor& cursor, FlowRecord& out) const noexcept {
  if (variable_) return readVariable(cursor, &out);
  if (!cursor.has(minimumLength_)) return false;
  for (const Pick& pick : picks_) fillField(pick.role, cursor, pick.offset, pick.length, out);
  return cursor.skip(minimumLength_);
}

bool TemplatePlan::skip(decode::ByteCursor& cursor) const noexcept {
  if (variable_) return readVariable(cursor, nullptr);
  return cursor.skip(minimumLength_);
}

bool TemplatePlan::readVariable(decode::ByteCursor& cursor, FlowRecord* out) const noexcept {
  std::size_t offset = 0;
  for (const Pick& pick : picks_) {
    std::size_t length = pick.length;
    if (length == kVariableLength && !variableLength(cursor, offset, length)) return false;
    if (!cursor.has(offset + length)) return false;
    if (out != nullptr) fillField(pick.role, cursor, offset, length, *out);
    offset += length;
  }
  return cursor.skip(offset);
}

}  // namespace hostloom::flows
