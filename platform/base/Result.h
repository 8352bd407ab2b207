// The outcome of our own fallible routines: a value, or an error with a
// one-line message that names what failed and why. A routine that returns
// one never throws for the faults it reports.
//
//   TResult<TPalmDatabase> read = ReadDatabaseFile(path);
//   if (!read) return read.Error();      // passes the error up
//   Use(read.Value());
//
//   TARVO_TRY(WriteDatabaseFile(path, database));             // the same, no value
//   TPalmDatabase database = TARVO_TRY_VALUE(ReadDatabaseFile(path));
//
// TResult<void> carries no value. An error type other than TError, for a
// caller that must tell faults apart, derives from TError.
#ifndef TARVOPALM_RESULT_H
#define TARVOPALM_RESULT_H

#include <optional>
#include <string>
#include <utility>

struct TError {
  std::string Message;
};

inline TError Failure(std::string message) { return TError{std::move(message)}; }

template <class T, class E = TError>
class [[nodiscard]] TResult {
public:
  TResult(T value) : m_value(std::move(value)) {}
  TResult(E error) : m_error(std::move(error)) {}

  explicit operator bool() const noexcept { return m_value.has_value(); }
  bool Ok() const noexcept { return m_value.has_value(); }

  // Only when Ok().
  T& Value() & { return *m_value; }
  const T& Value() const& { return *m_value; }
  T&& Value() && { return std::move(*m_value); }

  // Only when not Ok().
  const E& Error() const& { return m_error; }
  E&& Error() && { return std::move(m_error); }
  // The error's message; empty when Ok().
  const std::string& Message() const noexcept { return m_error.Message; }

private:
  std::optional<T> m_value;
  E m_error;
};

template <class E>
class [[nodiscard]] TResult<void, E> {
public:
  TResult() = default;
  TResult(E error) : m_failed(true), m_error(std::move(error)) {}

  explicit operator bool() const noexcept { return !m_failed; }
  bool Ok() const noexcept { return !m_failed; }

  const E& Error() const& { return m_error; }
  E&& Error() && { return std::move(m_error); }
  const std::string& Message() const noexcept { return m_error.Message; }

private:
  bool m_failed = false;
  E m_error;
};

// Returns the error of a failed TResult<...> from the enclosing function.
#define TARVO_TRY(expression)                                   \
  do {                                                          \
    auto&& tarvoTryResult = (expression);                       \
    if (!tarvoTryResult) return std::move(tarvoTryResult).Error(); \
  } while (0)

// The same, as an expression that yields the value of a TResult<T> that
// succeeded (moved out of it). A GNU statement expression: gcc and clang,
// the only compilers of this tree, both have it.
#define TARVO_TRY_VALUE(expression)                                \
  ({                                                               \
    auto&& tarvoTryResult = (expression);                          \
    if (!tarvoTryResult) return std::move(tarvoTryResult).Error(); \
    std::move(tarvoTryResult).Value();                             \
  })

#endif
