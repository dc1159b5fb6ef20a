#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace lumitune::localservice {

class ServiceDatabase;

// What `lumitune-service --history [USER]` prints: the last songs played (of one user when given), oldest
// first, one a line, then the last periods of use. Texts from tags and requests are shown with control
// characters replaced, so a title cannot drive the terminal.
std::string HistoryReport(const ServiceDatabase& db, const std::optional<std::string>& user, std::size_t limit = 20);

}  // namespace lumitune::localservice
