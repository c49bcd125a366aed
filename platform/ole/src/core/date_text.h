// Automation dates as text, in the invariant form the runtime uses for
// VARIANT conversions: "MM/DD/YYYY HH:MM:SS" (either half left out when it
// is zero; midnight of day 0 is "00:00:00").
#pragma once

#include <string>
#include <string_view>

#include <ole/automation.h>

namespace kelvor::ole {

// False when date is outside the valid range.
[[nodiscard]] bool FormatDate(DATE date, std::string* text);
// Accepts "MM/DD/YYYY", "YYYY-MM-DD", either followed by a space (or 'T'
// after the ISO form) and "HH:MM[:SS]", or the time alone. False for
// anything else or an invalid date.
[[nodiscard]] bool ParseDate(std::string_view text, DATE* date);

}  // namespace kelvor::ole
