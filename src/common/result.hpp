#pragma once
// The one way a failure travels back to its caller: a value, or the message
// that says why there is none. Messages are what the log and the HTTP answers
// quote, so the error side is plain text rather than an error code.
#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace hostloom {

// The failure side of a Result; `failure(text)` makes one.
struct Failure {
  std::string message;
};

inline Failure failure(std::string message) {
  return Failure{std::move(message)};
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value)
      : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& operator*() & noexcept { return value(); }
  const T& operator*() const& noexcept { return value(); }
  T&& operator*() && noexcept { return std::move(value()); }
  T* operator->() noexcept { return &value(); }
  const T* operator->() const noexcept { return &value(); }

  // Only on failure.
  const std::string& error() const noexcept {
    assert(!ok());
    return std::get_if<1>(&state_)->message;
  }

 private:
  T& value() noexcept {
    assert(ok());
    return *std::get_if<0>(&state_);
  }
  const T& value() const noexcept {
    assert(ok());
    return *std::get_if<0>(&state_);
  }

  std::variant<T, Failure> state_;
};

// Success carries nothing; failure its message.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure.message)), failed_(true) {}  // NOLINT

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }

  const std::string& error() const noexcept {
    assert(!ok());
    return failure_;
  }

 private:
  std::string failure_;
  bool failed_ = false;
};

}  // namespace hostloom
