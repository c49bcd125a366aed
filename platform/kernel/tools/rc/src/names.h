// Names a script may use without defining them: the window, dialog and
// control styles, languages, version-record constants and dialog ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace rc {

[[nodiscard]] std::optional<std::int64_t> BuiltinName(std::string_view name);

}  // namespace rc
