// Case folding of key and value names. Names compare case-insensitively the
// way Windows compares them: each character is mapped to its uppercase form
// (simple one-to-one mappings only) and the results compared code point by
// code point. The stored name keeps the caller's case; the folded form is
// what the store indexes and sorts by.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvor::registry::detail {

// Uppercase of one code point for ASCII, Latin-1, Latin Extended-A, Latin
// Extended Additional, basic Greek and Cyrillic and fullwidth Latin; every
// other code point maps to itself.
char32_t FoldChar(char32_t c);

// The folded form of a UTF-8 name. Bytes that do not form valid UTF-8 are
// copied unchanged, so any byte string has a folded form.
std::string FoldName(std::string_view name);

// Length of a UTF-8 name in UTF-16 units, the unit Windows' name limits are
// counted in; an invalid byte counts as one unit.
std::size_t Utf16Length(std::string_view name);

}  // namespace kelvor::registry::detail
