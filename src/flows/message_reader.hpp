#pragma once
// Reads one datagram of one exporter: the v5 layout, or the v9 and IPFIX
// sets of templates, options templates and data. Lives for one datagram.
#include <cstdint>
#include <span>
#include <vector>

#include "decode/byte_cursor.hpp"
#include "flows/exporter_table.hpp"
#include "flows/flow_limits.hpp"
#include "flows/flow_record.hpp"
#include "flows/template_plan.hpp"

namespace hostloom::flows {

class MessageReader {
 public:
  MessageReader(ExporterState& exporter, std::uint16_t slot, const FlowLimits& limits,
                std::vector<TemplateField>& scratch, std::vector<FlowRecord>& out)
      : exporter_(exporter), slot_(slot), limits_(limits), scratch_(scratch), out_(out) {}

  // Each is false when the datagram could not be read to its end; what was
  // read before the fault is kept.
  bool readV5(std::span<const std::byte> datagram);
  bool readTemplated(std::span<const std::byte> datagram, std::uint16_t version);

 private:
  // What one message's header says the records are read against.
  struct Message {
    std::uint16_t version = 0;
    std::uint32_t domain = 0;
    std::uint32_t sequence = 0;
    std::uint32_t exportSeconds = 0;
    std::uint32_t uptimeMs = 0;  // v9 and v5 only
    std::uint32_t records = 0;   // data records read, for the sequence numbers
    bool complete = true;        // every data set had its template
  };

  bool readSets(decode::ByteCursor sets, std::span<const std::byte> bytes, Message& message,
                DomainState& domain);
  bool readTemplateSet(decode::ByteCursor set, bool options, const Message& message,
                       DomainState& domain);
  // One template record; false when it is malformed (the rest of the set
  // cannot be read).
  bool readTemplate(decode::ByteCursor& set, bool options, const Message& message,
                    DomainState& domain);
  bool readFields(decode::ByteCursor& set, std::size_t count, bool ipfix);
  void withdraw(std::uint16_t id, bool options, DomainState& domain);
  bool readDataSet(decode::ByteCursor set, std::uint16_t id, Message& message, DomainState& domain);
  void finish(FlowRecord& record, const Message& message, bool uptimes);
  // Drops the record just read when it names no addresses or counts past
  // the plausible.
  void keepIfFlow();
  void endMessage(const Message& message, DomainState& domain);

  ExporterState& exporter_;
  std::uint16_t slot_;
  const FlowLimits& limits_;
  std::vector<TemplateField>& scratch_;
  std::vector<FlowRecord>& out_;
};

}  // namespace hostloom::flows
