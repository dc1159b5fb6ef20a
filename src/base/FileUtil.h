#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumitune {

// Writes the bytes to a temporary file beside the target, flushes it to disk and renames it over the
// target, so readers see the old file or the new one, never half of one. On failure the target is
// untouched, the temporary file removed, and the reason is put into *error when given.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error = nullptr);

// Reads at most maxBytes of the file; nullopt when it cannot be opened or read.
std::optional<std::string> ReadFileBytes(const std::string& path, std::size_t maxBytes = SIZE_MAX);

}  // namespace lumitune
