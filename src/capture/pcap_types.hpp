#pragma once
// The libpcap records and handle type the capture code reads. Linux builds
// take them from libpcap's own header and link the library. Windows builds
// load wpcap.dll at run time and have no import library or SDK header, so the
// few records we read are declared here with the layout that DLL exports
// (Windows' timeval has 32-bit fields).
#ifdef _WIN32

#include <winsock2.h>

#include <cstdint>

extern "C" {

struct pcap;
typedef struct pcap pcap_t;

struct pcap_addr {
  struct pcap_addr* next;
  struct sockaddr* addr;
  struct sockaddr* netmask;
  struct sockaddr* broadaddr;
  struct sockaddr* dstaddr;
};
typedef struct pcap_addr pcap_addr_t;

struct pcap_if {
  struct pcap_if* next;
  char* name;
  char* description;
  struct pcap_addr* addresses;
  std::uint32_t flags;
};
typedef struct pcap_if pcap_if_t;

struct pcap_pkthdr {
  struct timeval ts;
  std::uint32_t caplen;
  std::uint32_t len;
};

// Npcap fills three more counters after the common three; room for them
// is kept so the library never writes past the record.
struct pcap_stat {
  unsigned int ps_recv;
  unsigned int ps_drop;
  unsigned int ps_ifdrop;
  unsigned int ps_capt;
  unsigned int ps_sent;
  unsigned int ps_netdrop;
};

struct bpf_insn;
struct bpf_program {
  unsigned int bf_len;
  struct bpf_insn* bf_insns;
};

}  // extern "C"

namespace hostloom::capture::pcapi {
inline constexpr int kLibraryErrorBufferSize = 256;
inline constexpr std::uint32_t kNetmaskUnknown = 0xffffffff;
}  // namespace hostloom::capture::pcapi

#else

#include <pcap/pcap.h>

namespace hostloom::capture::pcapi {
inline constexpr int kLibraryErrorBufferSize = PCAP_ERRBUF_SIZE;
inline constexpr bpf_u_int32 kNetmaskUnknown = PCAP_NETMASK_UNKNOWN;
}  // namespace hostloom::capture::pcapi

#endif
