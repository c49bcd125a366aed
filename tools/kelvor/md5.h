// MD5 (RFC 1321), for the names of the freedesktop.org thumbnail cache,
// which are the MD5 of a file's URI. Not for anything that needs security.
#pragma once

#include <string>
#include <string_view>

namespace kelvor::host {

// 32 lower-case hexadecimal digits.
[[nodiscard]] std::string Md5Hex(std::string_view bytes);

}  // namespace kelvor::host
