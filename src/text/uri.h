#pragma once
#include <string>
#include <string_view>

namespace TalvoCli::Uri {

/// RFC 3986 data escaping: letters, digits, "-", ".", "_", "~" stay; every other byte of the
/// UTF-8 form becomes "%" and two upper-case hexadecimal digits.
std::string EscapeData(std::string_view utf8);

}  // namespace TalvoCli::Uri
