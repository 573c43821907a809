// Writes the hand-built edge cases of the flow decoder's tests as seeds of
// its fuzzer (fuzz/flows/corpus), beside the datagrams softflowd sent:
//   flows_write_seeds DIR
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "flow_datagrams.hpp"

using namespace hostloom::flows::testing;

namespace {

std::vector<std::pair<std::string, Bytes>> seeds() {
  const Bytes flowTemplate = set(2, templateRecord(256, ipv4FlowFields()));
  const Bytes data = set(256, ipv4FlowRecord("198.18.7.2", "198.18.7.3", 6, 1234, 80, 5, 900));
  const std::vector<Field> odd{{8, 4}, {300, 6, 9}, {12, 4},       {82, 0xFFFF},
                               {4, 1}, {11, 2},     {2, 4, 29305}, {1, 4, 29305}};
  const Bytes oddRecord = ByteWriter()
                              .address("198.18.7.2")
                              .u32(0)
                              .u16(0)
                              .address("198.18.7.3")
                              .u8(255)
                              .u16(3)
                              .u8('e')
                              .u8('t')
                              .u8('h')
                              .u8(6)
                              .u16(443)
                              .u32(3)
                              .u32(400)
                              .done();
  const Bytes options = set(3, optionsTemplateRecord(400, {{149, 4}, {160, 8}}, 1));
  const Bytes v9Template = set(0, templateRecord(256, ipv4FlowFields(), false));
  return {
      {"hand-ipfix-template-and-data", ipfixMessage(0, 0, joined({flowTemplate, data}))},
      {"hand-ipfix-variable-enterprise-biflow",
       ipfixMessage(1, 3, joined({set(2, templateRecord(300, odd)), set(300, oddRecord)}))},
      {"hand-ipfix-options",
       ipfixMessage(2, 0, joined({options, set(400, ByteWriter().u32(1).u64(2).done())}))},
      {"hand-ipfix-withdraw-all", ipfixMessage(3, 0, set(2, templateRecord(2, {})))},
      {"hand-v9-template-and-data",
       v9Message(1, 5,
                 joined({v9Template, set(256, ipv4FlowRecord("198.18.7.2", "198.18.7.3", 17, 9, 53,
                                                             2, 120))}))},
      {"hand-v5-two-records",
       v5Message(10, 2,
                 joined({v5Record("198.18.7.2", "198.18.7.3", 6, 1, 22, 7, 700),
                         v5Record("198.18.7.3", "198.18.7.2", 6, 22, 1, 6, 600)}))},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: flows_write_seeds DIR\n";
    return 2;
  }
  for (const auto& [name, bytes] : seeds()) {
    std::ofstream out(std::string(argv[1]) + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  return 0;
}
