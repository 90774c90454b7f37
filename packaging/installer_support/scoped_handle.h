#ifndef PACKAGING_INSTALLER_SUPPORT_SCOPED_HANDLE_H_
#define PACKAGING_INSTALLER_SUPPORT_SCOPED_HANDLE_H_

#include <windows.h>

namespace installer_support {

// Owns a kernel handle and closes it when it goes. Null and
// INVALID_HANDLE_VALUE both mean none, as the calls that make handles differ.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() { Reset(); }
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

  void Reset() {
    if (valid()) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace installer_support

#endif  // PACKAGING_INSTALLER_SUPPORT_SCOPED_HANDLE_H_
