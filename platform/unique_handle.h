#pragma once
// One move-only owner for every kind of system handle. A kind is a traits type that names the
// raw type, its empty value and how to close it:
//   struct Traits { using Type = ...; static Type empty() noexcept; static void close(Type) noexcept; };
// The Windows kinds live in platform/win32/unique_win32.h, the POSIX descriptor in
// platform/posix/unique_fd.h; this template includes no system header.
#include <utility>

namespace dorivo::platform {

template <typename Traits>
class UniqueAny {
 public:
  using Type = typename Traits::Type;

  UniqueAny() noexcept = default;
  explicit UniqueAny(Type value) noexcept : value_(value) {}
  UniqueAny(UniqueAny&& other) noexcept : value_(other.release()) {}
  UniqueAny& operator=(UniqueAny&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueAny(const UniqueAny&) = delete;
  UniqueAny& operator=(const UniqueAny&) = delete;
  ~UniqueAny() { reset(); }

  Type get() const noexcept { return value_; }
  bool valid() const noexcept { return value_ != Traits::empty(); }
  explicit operator bool() const noexcept { return valid(); }

  // Closes the owned value (if any) and takes `value` instead.
  void reset(Type value = Traits::empty()) noexcept {
    Type old = std::exchange(value_, value);
    if (old != Traits::empty()) Traits::close(old);
  }
  // Gives the value up without closing it.
  [[nodiscard]] Type release() noexcept { return std::exchange(value_, Traits::empty()); }
  // For out-parameters: closes the owned value and hands out the slot to be filled.
  Type* put() noexcept {
    reset();
    return &value_;
  }
  void swap(UniqueAny& other) noexcept { std::swap(value_, other.value_); }

 private:
  Type value_ = Traits::empty();
};

}  // namespace dorivo::platform
