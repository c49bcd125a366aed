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

}  // namespace kelvor

#pragma GCC visibility pop
