#pragma once
// A capture file opened for the baselines exactly as hostloom-replay opens
// it (a 1 MiB stdio buffer under libpcap), so only parsing and aggregation
// differ between them. Closes what it opened.
#include <pcap/pcap.h>

#include <cstdio>
#include <memory>

class BufferedCapture {
 public:
  static constexpr std::size_t kBufferSize = 1 << 20;

  // Prints libpcap's reason on standard error when the file is no capture.
  explicit BufferedCapture(const char* path) : buffer_(std::make_unique<char[]>(kBufferSize)) {
    std::FILE* stream = std::fopen(path, "rb");
    if (!stream) return;
    std::setvbuf(stream, buffer_.get(), _IOFBF, kBufferSize);
    char error[PCAP_ERRBUF_SIZE];
    handle_ = pcap_fopen_offline(stream, error);  // owns the stream from here on
    if (!handle_) {
      std::fprintf(stderr, "%s\n", error);
      std::fclose(stream);
    }
  }
  BufferedCapture(const BufferedCapture&) = delete;
  BufferedCapture& operator=(const BufferedCapture&) = delete;
  ~BufferedCapture() {
    if (handle_) pcap_close(handle_);
  }

  pcap_t* handle() const { return handle_; }

 private:
  std::unique_ptr<char[]> buffer_;  // outlives the stream that reads through it
  pcap_t* handle_ = nullptr;
};
