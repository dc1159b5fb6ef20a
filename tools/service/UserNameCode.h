#pragma once
#include <optional>
#include <string>

namespace lumitune::localservice {

// The player sends its user name a second time as "d": DES-ECB under the shared key of the name filled
// with spaces to whole 8-byte blocks, in Base64. True when d is exactly that for this user name.
bool EncodedUserNameMatches(const std::string& d, const std::string& userName, const std::string& key);

// The same encoding, for tests and tools: Base64 of the cipher text, not URL-escaped.
std::string EncodeUserName(const std::string& userName, const std::string& key);

}  // namespace lumitune::localservice
