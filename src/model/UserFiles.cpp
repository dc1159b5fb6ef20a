/*
 * Saves the favourites and the settings as a pair and repairs a pair left half written. Save puts
 * both texts into a journal, replaces the two files and then removes the journal; Load runs
 * FinishJournal, which replays a journal it finds, before it reads either file. AppendPart and
 * TakePart are the two halves of the journal format and must change together.
 */
#include "model/UserFiles.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "base/FileUtil.h"
#include "base/Log.h"

namespace lumitune {
namespace {

// The journal: a first line naming the format, then each file as its byte count on a line of its own
// followed by exactly that many bytes.
constexpr std::string_view kJournalMagic = "lumitune save journal 1\n";

void AppendPart(std::string& out, std::string_view bytes) {
  out += std::to_string(bytes.size());
  out += '\n';
  out += bytes;
}

// Cuts one part off the front of rest: "3\nabcX" gives "abc" and leaves "X". The result is a view
// into the same bytes, so the journal text must outlive it; on nullopt rest is unchanged.
std::optional<std::string_view> TakePart(std::string_view& rest) {
  const std::size_t newline = rest.find('\n');
  if (newline == std::string_view::npos) return std::nullopt;
  std::size_t size = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + newline, size);
  // The number must fill its line, so an empty line or "12x" is refused. Comparing size with the
  // bytes left, instead of adding to it, keeps a huge number from overflowing.
  if (ec != std::errc() || end != rest.data() + newline || size > rest.size() - newline - 1) return std::nullopt;
  std::string_view part = rest.substr(newline + 1, size);
  rest.remove_prefix(newline + 1 + size);
  return part;
}

}  // namespace

UserFiles::UserFiles(std::string directory) : directory_(std::move(directory)) {}

std::string UserFiles::PathOf(const char* name) const { return directory_ + "/" + name; }
std::string UserFiles::FavlistPath() const { return PathOf(kFavlistName); }
std::string UserFiles::ConfigPath() const { return PathOf(kConfigName); }

void UserFiles::Step(SaveStep step) const {
  if (stepHook_) stepHook_(step);
}

bool UserFiles::FinishJournal(const std::string& journal) {
  std::string error;
  // Far above two files of at most their own read limits.
  std::optional<std::string> bytes = ReadWholeFile(journal, 2 * CSongList::kFileLimit, &error);
  if (!bytes) {
    // Nothing that may change errno can come between the read and this test, which tells a missing
    // journal, the normal case, from a failed read.
    if (errno == ENOENT) return true;
    Log(LogLevel::Warning, "files", "save journal not read: " + error);
    return false;
  }
  std::string_view rest(*bytes);
  std::optional<std::string_view> favlist, config;
  if (rest.starts_with(kJournalMagic)) {
    rest.remove_prefix(kJournalMagic.size());
    favlist = TakePart(rest);
    if (favlist) config = TakePart(rest);
  }
  // Written atomically, so a damaged journal is none of ours: the files it would replace stay.
  if (!config || !rest.empty()) {
    Log(LogLevel::Warning, "files", "save journal damaged; ignored");
    ::unlink(journal.c_str());
    return false;
  }
  // Both files are written again even if the interrupted save had got to one of them; the bytes
  // are the same, so repeating does no harm.
  if (!WriteFileAtomically(FavlistPath(), *favlist, &error) ||
      !WriteFileAtomically(ConfigPath(), *config, &error, CStringDict::kFileMode)) {
    Log(LogLevel::Error, "files", "interrupted save not finished: " + error);
    // The journal stays in place, so a later Load can try again.
    return false;
  }
  ::unlink(journal.c_str());
  Log("files: an interrupted save was finished");
  return true;
}

void UserFiles::Load(CSongList& favourites, CStringDict& config) {
  (void)RemoveStaleTemporaryFiles(directory_, {kFavlistName, kConfigName, kJournalName});
  (void)FinishJournal(PathOf(kJournalName));
  (void)favourites.LoadFromFile(FavlistPath());
  (void)config.LoadFromFile(ConfigPath());
}

bool UserFiles::Save(const CSongList& favourites, const CStringDict& config) {
  // Each text is built once, so the journal and the file get identical bytes.
  const std::string favlistText = favourites.FavouritesText();
  const std::string configText = config.FileText();
  std::string journalText(kJournalMagic);
  AppendPart(journalText, favlistText);
  AppendPart(journalText, configText);
  const std::string journal = PathOf(kJournalName);
  std::string error;
  // The journal holds the settings too: owner only, like config.txt.
  if (!WriteFileAtomically(journal, journalText, &error, CStringDict::kFileMode)) {
    Log(LogLevel::Error, "files", "favourites and settings not saved: " + error);
    return false;
  }
  Step(SaveStep::JournalWritten);
  if (!WriteFileAtomically(FavlistPath(), favlistText, &error)) {
    Log(LogLevel::Error, "files", "favourites not saved (kept for the next start): " + error);
    return false;
  }
  Step(SaveStep::FavouritesWritten);
  if (!WriteFileAtomically(ConfigPath(), configText, &error, CStringDict::kFileMode)) {
    Log(LogLevel::Error, "files", "settings not saved (kept for the next start): " + error);
    return false;
  }
  // Only now may the journal go: removed before the settings were written, a kill could leave new
  // favourites beside old settings.
  Step(SaveStep::SettingsWritten);
  ::unlink(journal.c_str());
  return true;
}

}  // namespace lumitune
