#pragma once
#include <string>
#include <string_view>

namespace lumitune {

// How a name or a value of config.txt is written so that it reads back the same: the reader splits a
// line at its last "=" and ends an entry at CR (LF only moves the line start), so those characters,
// and the escape character itself, are written as %25, %3D, %0D and %0A. Decoding replaces exactly
// these four codes (in either letter case) and leaves every other byte, including any other "%", as
// it is: files written before values were escaped (raw song ids, a user name escaped the same way)
// read as they did.
std::string EncodeConfigText(std::string_view text);
std::string DecodeConfigText(std::string_view stored);

}  // namespace lumitune
