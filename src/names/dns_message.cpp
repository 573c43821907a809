#include "names/dns_message.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "decode/byte_cursor.hpp"
#include "names/dns_name.hpp"
#include "names/reverse_name.hpp"

namespace hostloom::names {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kQuestionTail = 4;      // type, class
constexpr std::size_t kRecordFixedPart = 10;  // type, class, TTL, data length

namespace type {
constexpr std::uint16_t kA = 1;
constexpr std::uint16_t kCname = 5;
constexpr std::uint16_t kPtr = 12;
constexpr std::uint16_t kAaaa = 28;
}  // namespace type

// A chain longer than this is not followed; real ones have a handful.
constexpr std::size_t kMaxAliases = 16;
// Address and pointer records read in the one walk over a message; answers
// that hold more are rare (a large round-robin set).
constexpr std::size_t kHeldRecords = 16;

struct Header {
  bool isResponse = false;
  std::uint8_t opcode = 0;
  std::uint8_t rcode = 0;
  std::uint16_t questions = 0;
  std::uint16_t answers = 0;
  std::uint16_t authorities = 0;
  std::uint16_t additionals = 0;
};

Header readHeader(std::span<const std::byte> message) noexcept {
  const decode::ByteCursor fields(message);
  const std::uint16_t flags = fields.be16(2);
  return Header{(flags & 0x8000u) != 0,
                static_cast<std::uint8_t>(flags >> 11 & 0x0Fu),
                static_cast<std::uint8_t>(flags & 0x0Fu),
                fields.be16(4),
                fields.be16(6),
                fields.be16(8),
                fields.be16(10)};
}

enum class Section : std::uint8_t { Answer, Authority, Additional };

// One resource record; the owner name is read only when asked for. Left
// unset: a message's reader holds a row of these, and a record is only
// ever copied whole from one the walk filled in.
struct Record {
  Section section;
  std::size_t nameOffset;
  std::uint16_t type;
  std::size_t dataOffset;
  std::size_t dataLength;
};

// Steps through the records after the questions. Counts come from the
// wire: the walk ends at the first record that does not fit, whatever they
// promised.
class RecordWalk {
 public:
  RecordWalk(std::span<const std::byte> message, const Header& header, std::size_t first) noexcept
      : message_(message), offset_(first) {
    left_ = {header.answers, header.authorities, header.additionals};
  }

  std::optional<Record> next() noexcept {
    while (section_ < left_.size() && left_[section_] == 0) ++section_;
    if (section_ == left_.size()) return std::nullopt;
    --left_[section_];
    Record record{};
    record.section = static_cast<Section>(section_);
    record.nameOffset = offset_;
    if (!skipName(message_, offset_)) return stop();
    if (kRecordFixedPart > message_.size() - offset_) return stop();
    record.type = decode::ByteCursor(message_).be16(offset_);
    record.dataLength = decode::ByteCursor(message_).be16(offset_ + 8);
    record.dataOffset = offset_ + kRecordFixedPart;
    if (record.dataLength > message_.size() - record.dataOffset) return stop();
    offset_ = record.dataOffset + record.dataLength;
    return record;
  }

 private:
  std::optional<Record> stop() noexcept {
    section_ = left_.size();
    return std::nullopt;
  }

  std::span<const std::byte> message_;
  std::size_t offset_;
  std::array<std::uint16_t, 3> left_{};
  std::size_t section_ = 0;
};

struct Alias {
  WireName name;    // the owner of the CNAME record
  WireName target;  // the canonical name it points to
};

// The CNAME records of the answer section, so an address can be traced
// back to the name that was asked, whatever order the records came in.
class AliasList {
 public:
  void add(std::span<const std::byte> message, const Record& record) noexcept {
    if (count_ == aliases_.size()) return;
    Alias& alias = aliases_[count_];
    std::size_t nameOffset = record.nameOffset;
    std::size_t targetOffset = record.dataOffset;
    if (!readName(message, nameOffset, alias.name)) return;
    if (!readName(message.first(record.dataOffset + record.dataLength), targetOffset,
                  alias.target)) {
      return;
    }
    ++count_;
  }

  // The name whose aliases lead to `name`, followed as long as there is
  // one; at most kMaxAliases steps, so a loop of aliases ends too. Points
  // into `name` or into this list: no name is copied.
  const WireName& traceBack(const WireName& name) const noexcept {
    const WireName* traced = &name;
    for (std::size_t step = 0; step < kMaxAliases; ++step) {
      const Alias* alias = pointingTo(*traced);
      if (alias == nullptr) break;
      traced = &alias->name;
    }
    return *traced;
  }

 private:
  const Alias* pointingTo(const WireName& name) const noexcept {
    for (std::size_t i = 0; i < count_; ++i) {
      if (sameName(aliases_[i].target, name)) return &aliases_[i];
    }
    return nullptr;
  }

  std::array<Alias, kMaxAliases> aliases_;
  std::size_t count_ = 0;
};

// Reads one message's records; the buffers live here, not on the heap.
class MessageReader {
 public:
  MessageReader(std::span<const std::byte> message, NameSink& sink) noexcept
      : message_(message), sink_(sink) {}

  void read() {
    if (message_.size() < kHeaderSize) return;
    const Header header = readHeader(message_);
    // Only a successful standard answer says anything true.
    if (!header.isResponse || header.opcode != 0 || header.rcode != 0) return;
    std::size_t offset = kHeaderSize;
    for (std::uint16_t i = 0; i < header.questions; ++i) {
      if (!skipName(message_, offset)) return;
      if (kQuestionTail > message_.size() - offset) return;
      offset += kQuestionTail;
    }
    if (collect(header, offset)) {
      learnHeld();
    } else {
      learnAddresses(header, offset);
    }
  }

 private:
  // One walk finds the aliases and holds the records that may name a host;
  // false when there were more of those than it holds.
  bool collect(const Header& header, std::size_t first) {
    RecordWalk walk(message_, header, first);
    bool allHeld = true;
    while (const auto record = walk.next()) {
      if (record->section == Section::Answer && record->type == type::kCname) {
        aliases_.add(message_, *record);
      } else if (mayNameHost(*record)) {
        if (heldCount_ < held_.size()) {
          held_[heldCount_++] = *record;
        } else {
          allHeld = false;
        }
      }
    }
    return allHeld;
  }

  void learnHeld() {
    for (std::size_t i = 0; i < heldCount_; ++i) learnRecord(held_[i]);
  }

  // A message with more such records than fit is walked a second time.
  void learnAddresses(const Header& header, std::size_t first) {
    RecordWalk walk(message_, header, first);
    while (const auto record = walk.next()) {
      if (mayNameHost(*record)) learnRecord(*record);
    }
  }

  static bool mayNameHost(const Record& record) noexcept {
    return record.section != Section::Authority &&
           (record.type == type::kA || record.type == type::kAaaa || record.type == type::kPtr);
  }

  void learnRecord(const Record& record) {
    switch (record.type) {
      case type::kA:
        if (record.dataLength == 4) learnAddressRecord(record, 4);
        break;
      case type::kAaaa:
        if (record.dataLength == 16) learnAddressRecord(record, 6);
        break;
      default:
        learnPointerRecord(record);
        break;
    }
  }

  void learnAddressRecord(const Record& record, std::uint8_t version) {
    std::size_t nameOffset = record.nameOffset;
    if (!readName(message_, nameOffset, name_)) return;
    HostAddress address{version, {}};
    const decode::ByteCursor data(message_);
    if (!data.copy(record.dataOffset, std::span(address.bytes).first(record.dataLength))) return;
    tell(address, aliases_.traceBack(name_));
  }

  void learnPointerRecord(const Record& record) {
    std::size_t nameOffset = record.nameOffset;
    if (!readName(message_, nameOffset, name_)) return;
    const std::optional<HostAddress> address = reverseNameAddress(name_);
    if (!address) return;
    // The target may be compressed against anything before it, but may not
    // reach past its own record.
    std::size_t targetOffset = record.dataOffset;
    if (!readName(message_.first(record.dataOffset + record.dataLength), targetOffset, name_)) {
      return;
    }
    tell(*address, name_);
  }

  void tell(const HostAddress& address, const WireName& name) {
    const std::string_view text = nameText(name, text_);
    if (!text.empty()) sink_.learn(address, text);
  }

  std::span<const std::byte> message_;
  NameSink& sink_;
  AliasList aliases_;
  std::array<Record, kHeldRecords> held_;
  std::size_t heldCount_ = 0;
  WireName name_;
  std::array<char, kMaxNameText> text_;  // written before it is read
};

}  // namespace

void readDnsMessage(std::span<const std::byte> message, NameSink& sink) {
  MessageReader(message, sink).read();
}

}  // namespace hostloom::names
