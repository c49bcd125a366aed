// A value or the error that prevented it, for internal operations whose
// failure the caller must look at. The error carries what a person needs to
// find the fault: the operation, the message, and a byte offset where the
// input is a buffer or file.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

namespace kelvor {

struct Error {
  DWORD code = 0;          // the ERROR_* code a boundary reports for it
  std::string operation;   // what was being done: "parse dialog template"
  std::string message;     // what is wrong: "item 3: text runs past the end"
  std::size_t offset = 0;  // byte offset into the input, when there is one

  // The same error seen from an enclosing operation: "outer: operation",
  // with code, message and offset kept (base moves the offset into the
  // enclosing input, for an input that starts base bytes into it).
  [[nodiscard]] Error Within(const std::string& outer, std::size_t base = 0) const {
    Error e = *this;
    e.operation = operation.empty() ? outer : outer + ": " + operation;
    if (base != 0) e.offset += base;
    return e;
  }

  // "operation: message (offset N)"; owned by the caller.
  [[nodiscard]] std::string ToString() const {
    std::string s = operation;
    if (!s.empty()) s += ": ";
    s += message;
    if (offset != 0) s += " (offset " + std::to_string(offset) + ")";
    return s;
  }
};

template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : m_v(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Expected(Error error) : m_v(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  [[nodiscard]] bool has_value() const { return m_v.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // Reading the value of a failed result is a programming error: abort
  // rather than hand out garbage.
  [[nodiscard]] T& value() & { return *get(); }
  [[nodiscard]] const T& value() const& { return *get(); }
  [[nodiscard]] T&& value() && { return std::move(*get()); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }
  T& operator*() & { return *get(); }
  const T& operator*() const& { return *get(); }

  [[nodiscard]] const Error& error() const {
    if (m_v.index() != 1) std::abort();
    return std::get<1>(m_v);
  }

 private:
  T* get() {
    if (m_v.index() != 0) std::abort();
    return &std::get<0>(m_v);
  }
  const T* get() const {
    if (m_v.index() != 0) std::abort();
    return &std::get<0>(m_v);
  }
  std::variant<T, Error> m_v;
};

// The result of an operation that gives nothing back but may fail.
template <>
class [[nodiscard]] Expected<void> {
 public:
  Expected() = default;
  Expected(Error error) : m_error(std::move(error)), m_failed(true) {}  // NOLINT: implicit by design

  [[nodiscard]] bool has_value() const { return !m_failed; }
  explicit operator bool() const { return has_value(); }

  [[nodiscard]] const Error& error() const {
    if (!m_failed) std::abort();
    return m_error;
  }

 private:
  Error m_error;
  bool m_failed = false;
};

using Status = Expected<void>;

}  // namespace kelvor

// Returns the error of a failed result from the enclosing function, which
// returns an Expected of any type (or an Error): KELVOR_TRY(ReadHeader(r));
#define KELVOR_TRY(expr)                                 \
  do {                                                   \
    if (auto kelvor_try_result_ = (expr); !kelvor_try_result_) \
      return kelvor_try_result_.error();                 \
  } while (0)

#pragma GCC visibility pop
