#pragma once
// Errors are values: one readable sentence. Result<T> holds a T or an Error, with the member
// names of std::expected so a later switch is a rename.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace base {

struct Error {
  std::string message;
  int code = 0;  // the system's errno when a failed system call is the reason, else 0
};

// Empty means the operation worked.
using Status = std::optional<Error>;

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T got) : v_(std::move(got)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }

 private:
  std::variant<T, Error> v_;
};

inline Error MakeError(std::string message) { return Error{std::move(message)}; }

}  // namespace base
