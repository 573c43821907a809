#pragma once
// Writes into a string's own storage through a raw pointer. Room is made in
// large steps ahead of the writes, so each small piece of a message costs a
// copy rather than an append call with its own capacity check.
#include <cstddef>
#include <cstring>
#include <string>

namespace hostloom::server::json {

class OutputCursor {
 public:
  // Writing continues after what `out` already holds.
  explicit OutputCursor(std::string& out)
      : out_(out), start_(out.size()), position_(out.data() + out.size()), limit_(position_) {}
  OutputCursor(const OutputCursor&) = delete;
  OutputCursor& operator=(const OutputCursor&) = delete;
  // Cuts the string back to what was written.
  ~OutputCursor() { out_.resize(static_cast<std::size_t>(position_ - out_.data())); }

  // Makes room for at least `bytes` more; `position()` is valid for that many.
  char* ensure(std::size_t bytes) {
    if (static_cast<std::size_t>(limit_ - position_) < bytes) grow(bytes);
    return position_;
  }
  // Records how far the caller wrote after `ensure`.
  void advanceTo(char* position) { position_ = position; }

  void put(char c) { *ensure(1) = c, ++position_; }
  template <std::size_t N>
  void putLiteral(const char (&literal)[N]) {
    std::memcpy(ensure(N - 1), literal, N - 1);
    position_ += N - 1;
  }

 private:
  void grow(std::size_t bytes);

  std::string& out_;
  std::size_t start_;
  char* position_;
  char* limit_;
};

// Copies a string literal without its terminator; the size is known when
// compiled, so the copy becomes a few stores.
template <std::size_t N>
char* putLiteral(char* position, const char (&literal)[N]) {
  std::memcpy(position, literal, N - 1);
  return position + N - 1;
}

}  // namespace hostloom::server::json
