#pragma once
// Reads chosen string members of a top-level JSON object the way token headers and
// encrypted-key objects are matched: key names ignore ASCII case, the first occurrence
// wins, anything else is skipped.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace inkory::detail {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Values in the order of `keys`; a missing or non-string member gives "". std::nullopt
// when the text is not one complete JSON object.
std::optional<std::vector<std::string>> firstStringMembers(std::string_view json,
                                                           const std::vector<std::string_view>& keys);

}  // namespace inkory::detail
