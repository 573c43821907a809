// decode(): the walk from the link layer to the first transport layer.
#include "decode/decoder.hpp"

#include "decode/decode_walk.hpp"
#include "decode/ethernet_layers.hpp"
#include "decode/gre_layer.hpp"
#include "decode/ip_layers.hpp"
#include "decode/link_layers.hpp"
#include "decode/wifi_layers.hpp"

namespace hostloom::decode {
namespace {

using detail::Layer;
using detail::Next;
using detail::Walk;

// Far more headers than real traffic stacks, and a bound on what a hostile
// frame of nested tunnels, tags or labels can make us do.
constexpr int kMaxLayers = 256;

// Hands the walk to the decoder of one layer; layer.number goes only to the layers whose meaning
// depends on it.
Next decodeLayer(Walk& walk, Next layer) noexcept {
  using namespace detail;
  // There is no default, so a compiler that checks enum switches can report a Layer added without
  // a case here.
  switch (layer.layer) {
    case Layer::Ethernet:
      return decodeEthernet(walk);
    case Layer::EtherType:
      return decodeEtherType(walk, layer.number);
    case Layer::Vlan:
      return decodeVlan(walk);
    case Layer::PppoeSession:
      return decodePppoeSession(walk);
    case Layer::Ppp:
      return decodePpp(walk);
    case Layer::PppProtocol:
      return decodePppProtocol(walk);
    case Layer::Mpls:
      return decodeMpls(walk);
    case Layer::Llc:
      return decodeLlc(walk);
    case Layer::Ipv4:
      return decodeIpv4(walk);
    case Layer::Ipv6:
      return decodeIpv6(walk);
    case Layer::IpPayload:
      // Nothing is lost in the cast: the IP decoders fill number from a single header byte.
      return decodeIpPayload(walk, static_cast<std::uint8_t>(layer.number));
    case Layer::Gre:
      return decodeGre(walk);
    case Layer::Dot11:
      return decodeDot11(walk, layer.number);
    case Layer::End:
      break;
  }
  return kEnd;
}

}  // namespace

DecodedPacket decode(std::span<const std::byte> frame, LinkType linkType) noexcept {
  Walk walk{ByteCursor(frame), {}};
  // An unknown link type gives End at once, so the loop is skipped and the packet keeps its
  // defaults.
  Next next = detail::decodeLinkLayer(walk, linkType);
  for (int layers = 0; next.layer != Layer::End; ++layers) {
    // This counts steps, not headers: a VLAN tag takes two, Vlan and then EtherType. After 256
    // steps with a layer still pending, the walk ends as Malformed.
    if (layers == kMaxLayers) {
      detail::malformed(walk);
      break;
    }
    next = decodeLayer(walk, next);
  }
  // Fields recorded before an early end stay set, such as the addresses of an IP fragment.
  return walk.packet;
}

std::string_view transportName(Transport transport) noexcept {
  return transport == Transport::None ? std::string_view{} : protocolName(protocolOf(transport));
}

}  // namespace hostloom::decode
