#include "flows/message_reader.hpp"

#include <array>

namespace hostloom::flows {
namespace {

constexpr std::size_t kIpfixHeader = 16;
constexpr std::size_t kV9Header = 20;
constexpr std::size_t kV5Header = 24;
constexpr std::size_t kV5Record = 48;
constexpr std::size_t kV5MostRecords = 30;
constexpr std::size_t kSetHeader = 4;
constexpr std::uint16_t kFirstDataSet = 256;
constexpr std::uint16_t kEnterpriseBit = 0x8000;

// Set ids of templates and options templates, by version.
struct TemplateSetIds {
  std::uint16_t templates;
  std::uint16_t options;
};
constexpr TemplateSetIds templateSetIds(std::uint16_t version) noexcept {
  return version == 10 ? TemplateSetIds{2, 3} : TemplateSetIds{0, 1};
}

std::span<const std::byte> after(std::span<const std::byte> bytes, std::size_t offset,
                                 std::size_t length) noexcept {
  return bytes.subspan(offset, length);
}

// An uptime in a record, as Unix milliseconds by the message's clock.
std::uint64_t uptimeToUnixMs(std::uint64_t uptime, const auto& message) noexcept {
  const std::uint32_t ago = message.uptimeMs - static_cast<std::uint32_t>(uptime);
  const std::uint64_t exported = std::uint64_t{message.exportSeconds} * 1000;
  return ago <= exported ? exported - ago : 0;
}

}  // namespace

bool MessageReader::readTemplated(std::span<const std::byte> datagram, std::uint16_t version) {
  const decode::ByteCursor header(datagram);
  const bool ipfix = version == 10;
  const std::size_t headerLength = ipfix ? kIpfixHeader : kV9Header;
  if (!header.has(headerLength)) return false;
  Message message;
  message.version = version;
  std::size_t length = datagram.size();
  if (ipfix) {
    length = header.be16(2);
    if (length < headerLength || length > datagram.size()) return false;
    message.exportSeconds = header.be32(4);
    message.sequence = header.be32(8);
    message.domain = header.be32(12);
  } else {
    message.uptimeMs = header.be32(4);
    message.exportSeconds = header.be32(8);
    message.sequence = header.be32(12);
    message.domain = header.be32(16);
  }
  const auto counts = ipfix ? SequenceTracker::Counts::Records : SequenceTracker::Counts::Messages;
  DomainState* domain = exporter_.domain(message.domain, counts, limits_);
  if (domain == nullptr) {
    ++exporter_.counts.refused;
    return true;
  }
  const std::span<const std::byte> sets = after(datagram, headerLength, length - headerLength);
  const bool whole = readSets(decode::ByteCursor(sets), sets, message, *domain);
  endMessage(message, *domain);
  return whole;
}

bool MessageReader::readSets(decode::ByteCursor sets, std::span<const std::byte> bytes,
                             Message& message, DomainState& domain) {
  const TemplateSetIds ids = templateSetIds(message.version);
  while (sets.has(kSetHeader)) {
    const std::uint16_t id = sets.be16();
    const std::size_t length = sets.be16(2);
    if (length < kSetHeader || !sets.has(length)) return false;
    const decode::ByteCursor set(after(bytes, sets.offset() + kSetHeader, length - kSetHeader));
    bool whole = true;
    if (id == ids.templates || id == ids.options) {
      whole = readTemplateSet(set, id == ids.options, message, domain);
    } else if (id >= kFirstDataSet) {
      whole = readDataSet(set, id, message, domain);
    }  // other ids are reserved: skipped whole
    if (!whole) return false;
    sets.skip(length);
  }
  // IPFIX messages end with their last set; v9 datagrams may carry padding.
  return message.version != 10 || sets.empty();
}

bool MessageReader::readTemplateSet(decode::ByteCursor set, bool options, const Message& message,
                                    DomainState& domain) {
  // Fewer bytes than a template header left at the end are padding.
  while (set.has(kSetHeader)) {
    if (!readTemplate(set, options, message, domain)) return false;
  }
  return true;
}

bool MessageReader::readTemplate(decode::ByteCursor& set, bool options, const Message& message,
                                 DomainState& domain) {
  const bool ipfix = message.version == 10;
  const std::uint16_t id = set.be16();
  std::size_t fields = set.be16(2);
  set.skip(kSetHeader);
  if (ipfix && fields == 0) {
    withdraw(id, options, domain);
    return true;
  }
  if (options) {
    if (!set.has(2)) return false;
    const std::size_t second = set.be16();
    set.skip(2);
    if (ipfix) {
      if (second == 0 || second > fields) return false;  // the scope fields are some of them
    } else {
      // v9 gives the scope's and the options' lengths in bytes.
      if (fields % 4 != 0 || second % 4 != 0) return false;
      fields = (fields + second) / 4;
    }
  }
  if (id < kFirstDataSet || fields == 0) return false;
  if (!readFields(set, fields, ipfix)) return false;
  if (fields > limits_.fieldsPerTemplate) {
    ++exporter_.counts.refused;
    return true;
  }
  TemplatePlan plan(scratch_, options);
  if (plan.minimumLength() == 0) {
    ++exporter_.counts.refused;  // would describe records of no bytes
    return true;
  }
  const auto known = domain.templates.find(id);
  if (known != domain.templates.end()) {
    known->second = std::move(plan);  // redefined
  } else if (domain.templates.size() < limits_.templatesPerDomain) {
    domain.templates.emplace(id, std::move(plan));
  } else {
    ++exporter_.counts.refused;
  }
  return true;
}

bool MessageReader::readFields(decode::ByteCursor& set, std::size_t count, bool ipfix) {
  scratch_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    if (!set.has(4)) return false;
    TemplateField field{set.be16(), set.be16(2), 0};
    set.skip(4);
    if (ipfix && (field.id & kEnterpriseBit) != 0) {
      if (!set.has(4)) return false;
      field.id = static_cast<std::uint16_t>(field.id & ~kEnterpriseBit);
      field.enterprise = set.be32();
      set.skip(4);
    }
    // Past the bound the fields are still read over, to find the next record.
    if (scratch_.size() <= limits_.fieldsPerTemplate) scratch_.push_back(field);
  }
  return true;
}

void MessageReader::withdraw(std::uint16_t id, bool options, DomainState& domain) {
  // The set's own id withdraws every template of its kind (RFC 7011 8.1).
  const std::uint16_t all = options ? 3 : 2;
  if (id != all) {
    domain.templates.erase(id);
    return;
  }
  std::erase_if(domain.templates,
                [options](const auto& entry) { return entry.second.options() == options; });
}

bool MessageReader::readDataSet(decode::ByteCursor set, std::uint16_t id, Message& message,
                                DomainState& domain) {
  const auto found = domain.templates.find(id);
  if (found == domain.templates.end()) {
    ++exporter_.counts.refused;  // data before its template: no way to read it
    message.complete = false;
    return true;
  }
  const TemplatePlan& plan = found->second;
  // What is left shorter than a record is padding.
  while (set.has(plan.minimumLength())) {
    if (plan.options()) {
      if (!plan.skip(set)) return false;
      ++message.records;
      continue;
    }
    FlowRecord& record = out_.emplace_back();
    if (!plan.read(set, record)) {
      out_.pop_back();
      return false;
    }
    ++message.records;
    finish(record, message, plan.hasUptimes());
    keepIfFlow();
  }
  return true;
}

void MessageReader::finish(FlowRecord& record, const Message& message, bool uptimes) {
  record.exporter = slot_;
  record.observationDomain = message.domain;
  if (!uptimes) return;
  // IPFIX's uptimes count from a start time only an options record tells.
  const bool clock = message.version != 10;
  record.startMs = clock ? uptimeToUnixMs(record.startMs, message) : 0;
  record.endMs = clock ? uptimeToUnixMs(record.endMs, message) : 0;
}

void MessageReader::keepIfFlow() {
  const FlowRecord& record = out_.back();
  if (record.srcAddress.version == 0 || record.dstAddress.version == 0) {
    out_.pop_back();  // no addresses: nothing to draw
    return;
  }
  const bool plausible = record.packets <= kMostFlowPackets && record.bytes <= kMostFlowBytes &&
                         record.reversePackets <= kMostFlowPackets &&
                         record.reverseBytes <= kMostFlowBytes;
  if (!plausible) {
    ++exporter_.counts.refused;
    out_.pop_back();
  }
}

void MessageReader::endMessage(const Message& message, DomainState& domain) {
  exporter_.counts.gaps +=
      domain.sequence.observe(message.sequence, message.records, message.complete);
}

bool MessageReader::readV5(std::span<const std::byte> datagram) {
  const decode::ByteCursor header(datagram);
  if (!header.has(kV5Header)) return false;
  const std::size_t count = header.be16(2);
  Message message;
  message.version = 5;
  message.uptimeMs = header.be32(4);
  message.exportSeconds = header.be32(8);
  message.sequence = header.be32(16);
  message.domain = std::uint32_t{header.u8(20)} << 8 | header.u8(21);
  if (count == 0 || count > kV5MostRecords) return false;
  DomainState* domain = exporter_.domain(message.domain, SequenceTracker::Counts::Records, limits_);
  if (domain == nullptr) {
    ++exporter_.counts.refused;
    return true;
  }
  decode::ByteCursor records(datagram);
  records.skip(kV5Header);
  std::size_t read = 0;
  for (; read < count && records.has(kV5Record); ++read) {
    FlowRecord& record = out_.emplace_back();
    fillField(FieldRole::SrcV4, records, 0, 4, record);
    fillField(FieldRole::DstV4, records, 4, 4, record);
    fillField(FieldRole::Packets, records, 16, 4, record);
    fillField(FieldRole::Bytes, records, 20, 4, record);
    fillField(FieldRole::StartUptime, records, 24, 4, record);
    fillField(FieldRole::EndUptime, records, 28, 4, record);
    fillField(FieldRole::SrcPort, records, 32, 2, record);
    fillField(FieldRole::DstPort, records, 34, 2, record);
    fillField(FieldRole::Protocol, records, 38, 1, record);
    finish(record, message, true);
    keepIfFlow();
    records.skip(kV5Record);
  }
  message.records = static_cast<std::uint32_t>(read);
  message.complete = read == count;
  endMessage(message, *domain);
  return read == count;
}

}  // namespace hostloom::flows
