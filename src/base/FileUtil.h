#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace lumitune {

// Writes the bytes to a temporary file beside the target, flushes it to disk, renames it over the
// target and flushes the folder, so readers see the old file or the new one, never half of one, also
// after a power cut. The file gets the given mode. On failure the target is untouched, the temporary
// file removed, and the reason is put into *error when given.
[[nodiscard]] bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error = nullptr,
                                       mode_t mode = 0644);

// Reads at most maxBytes of a regular file; nullopt when it cannot be opened or read or is not a regular
// file (a folder, a FIFO, a device), which is refused without blocking.
std::optional<std::string> ReadFileBytes(const std::string& path, std::size_t maxBytes = SIZE_MAX);

// Reads a whole regular file of at most maxBytes; nullopt, with the reason in *error when given, when
// it is missing, unreadable, not a regular file or larger than that.
std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string* error = nullptr);

// Removes the temporary files that WriteFileAtomically left beside these targets in the folder when the
// program was killed before its rename. Only call it while no other writer of these files runs. Returns
// how many it removed.
int RemoveStaleTemporaryFiles(const std::string& directory, std::initializer_list<std::string_view> targets);

}  // namespace lumitune
