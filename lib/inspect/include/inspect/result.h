// A value or a one-line reason: what reading, checking and unpacking an
// installer give back. Reasons are written to be shown after the program's
// name ("quorin-pack: ", or the installer's own) as they are.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace inspect {

struct Failure {
  std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template <class T>
class Result {
 public:
  Result(T value) : m_value(std::move(value)) {}
  Result(Failure failure) : m_error(std::move(failure.message)) {}

  bool ok() const { return m_value.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *m_value; }
  const T& value() const { return *m_value; }
  T& operator*() { return *m_value; }
  T* operator->() { return &*m_value; }
  const T* operator->() const { return &*m_value; }
  const std::string& error() const { return m_error; }

 private:
  std::optional<T> m_value;
  std::string m_error;
};

// For operations with nothing to return.
struct Done {};
using Status = Result<Done>;
inline Status success() { return Done{}; }

// strerror's text for an errno value.
std::string errno_text(int error);

}  // namespace inspect
