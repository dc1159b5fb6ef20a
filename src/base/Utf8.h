#pragma once
#include <string>

namespace lumitune {

// Appends one code point as UTF-8. The caller has already replaced surrogates and values past U+10FFFF.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace lumitune
