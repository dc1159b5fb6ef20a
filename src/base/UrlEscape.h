#pragma once
#include <string>
#include <string_view>

namespace lumitune {

// Percent-escapes every byte that may not stand in a URL as it is (controls, space, non-ASCII bytes,
// "\"<>\\^`{|}" and a "%" that starts no escape), leaving reserved characters such as "/?&=:" and
// existing "%XX" escapes alone. Bytes are escaped as they are, so UTF-8 text becomes its UTF-8 escapes.
std::string EscapeUrlText(std::string_view text);

// Percent-encodes a value for a query parameter: everything but the unreserved characters
// "A-Z a-z 0-9 - . _ ~" becomes %XX of its UTF-8 bytes.
std::string PercentEncodeComponent(std::string_view text);

// Undoes %XX escapes (and '+' as space when plusIsSpace); malformed escapes are kept as they are.
std::string PercentDecode(std::string_view text, bool plusIsSpace = false);

}  // namespace lumitune
