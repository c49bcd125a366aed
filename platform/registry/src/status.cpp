/*
 * Holds one text per thread that Fail overwrites, so a reference from LastDetail changes with the
 * next failure.
 */
#include "status.h"

#include <utility>

namespace kelvor::registry::detail {

namespace {
thread_local std::string t_detail;
}

LONG Fail(DWORD code, std::string detail) {
  t_detail = std::move(detail);
  return static_cast<LONG>(code);
}

const std::string& LastDetail() { return t_detail; }

void ForgetDetail() noexcept { t_detail.clear(); }

}  // namespace kelvor::registry::detail
