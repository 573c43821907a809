#pragma once
// A template compiled into what reading one of its data records takes: for
// each field its length and the part of a flow record it fills, with the
// fields no flow record needs (enterprise-specific ones among them) kept
// only as lengths to skip.
#include <cstdint>
#include <span>
#include <vector>

#include "decode/byte_cursor.hpp"
#include "flows/flow_record.hpp"

namespace hostloom::flows {

// IPFIX's marker of a field whose length each record carries.
inline constexpr std::uint16_t kVariableLength = 0xFFFF;

// One field of a template as the exporter declared it.
struct TemplateField {
  std::uint16_t id = 0;  // the information element, enterprise bit cleared
  std::uint16_t length = 0;
  std::uint32_t enterprise = 0;  // 0: an IANA element
};

enum class FieldRole : std::uint8_t {
  Skip,
  SrcV4,
  DstV4,
  SrcV6,
  DstV6,
  Protocol,
  SrcPort,
  DstPort,
  Packets,
  Bytes,
  ReversePackets,
  ReverseBytes,
  StartSeconds,
  EndSeconds,
  StartMillis,
  EndMillis,
  StartUptime,  // milliseconds since the exporter's start (NetFlow v9, v5)
  EndUptime,
};

// The role of a field, or Skip when its length does not fit the role (an
// address of 3 bytes is skipped, not half read).
FieldRole fieldRole(const TemplateField& field) noexcept;

class TemplatePlan {
 public:
  TemplatePlan() = default;
  // `options`: its records describe the exporter, not flows, and are skipped.
  TemplatePlan(std::span<const TemplateField> fields, bool options);

  bool options() const noexcept { return options_; }
  std::size_t fieldCount() const noexcept { return fieldCount_; }
  // The fewest bytes a record takes: anything shorter left in a set is padding.
  std::size_t minimumLength() const noexcept { return minimumLength_; }
  // Its times are uptimes, which the message header turns into times.
  bool hasUptimes() const noexcept { return uptimes_; }

  // Reads the record at the cursor into `out` and moves past it; false (the
  // cursor where it was) when the record runs past the set.
  bool read(decode::ByteCursor& cursor, FlowRecord& out) const noexcept;
  // Moves past one record without reading it, as read would.
  bool skip(decode::ByteCursor& cursor) const noexcept;

 private:
  struct Pick {
    std::uint16_t offset = 0;  // from the record's start; fixed-length plans only
    std::uint16_t length = 0;  // kVariableLength: read from the record
    FieldRole role = FieldRole::Skip;
  };
  bool readVariable(decode::ByteCursor& cursor, FlowRecord* out) const noexcept;

  std::vector<Pick> picks_;  // fixed: the fields read; variable: every field
  std::size_t fieldCount_ = 0;
  std::size_t minimumLength_ = 0;
  bool variable_ = false;
  bool options_ = false;
  bool uptimes_ = false;
};

// Sets the part of `out` that `role` names from a field of `length` bytes at
// the cursor's `offset`.
void fillField(FieldRole role, const decode::ByteCursor& cursor, std::size_t offset,
               std::size_t length, FlowRecord& out) noexcept;

}  // namespace hostloom::flows
