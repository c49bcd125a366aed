// How the kelvor host writes automation values: the plain form for people
// and the JSON form for programs. Both are an interface scripts rely on;
// README.md lists every form. All functions return new strings owned by
// the caller and may be called on any thread.
#pragma once

#include <string>
#include <string_view>

#include <ole/interfaces.h>

namespace kelvor::host {

// "text" with C escapes (\" \\ \n \t \r and \ooo for other control bytes);
// UTF-8 beyond ASCII is kept as it is.
std::string QuotedText(std::string_view utf8);
// A JSON string literal.
std::string JsonString(std::string_view utf8);

// An HRESULT or SCODE as "0x" and eight upper-case hexadecimal digits.
std::string HexCode(HRESULT hr);

// A value in the plain form: integers decimal, an SCODE decimal when it is a
// success code (0, 1012) and as its hex code when a failure, VARIANT_BOOL true (-1), false (0) or its number, a DATE as its number with
// the date in parentheses, texts quoted (a null BSTR is null), pictures as
// picture, other objects as object, a null interface as null, empty as
// empty. By-reference values are shown through their reference.
std::string PlainValue(const VARIANT& v);
// The same value in JSON: numbers as numbers (VARIANT_BOOL and DATE as their
// numbers, an SCODE as a signed integer), texts as strings, null BSTRs,
// empty and null as null, pictures as {"picture": true|false}, other
// objects as {"object": true}.
std::string JsonValue(const VARIANT& v);

// The host's short text for the standard HRESULTs a call can fail with
// without an exception ("unknown name", "wrong number of arguments").
std::string HresultText(HRESULT hr);

}  // namespace kelvor::host
