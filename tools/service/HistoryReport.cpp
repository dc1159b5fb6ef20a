/*
 * Builds the play history as plain text from two database queries, passing each stored text and
 * the user name through Shown before it joins the output.
 */
#include "tools/service/HistoryReport.h"

#include "tools/service/ServiceDatabase.h"
#include "tools/service/ServiceText.h"

namespace lumitune::localservice {
namespace {

// Puts one space in place of each control character. U+009B, for instance, is the two bytes C2 9B:
// both are consumed and one space comes out. Line breaks go too, so a title can't spread over
// several lines.
std::string Shown(const std::string& text) {
  std::string out;
  const std::string clean = SanitizeUtf8(text);
  for (std::size_t i = 0; i < clean.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(clean[i]);
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c == 0xC2 && i + 1 < clean.size() && static_cast<unsigned char>(clean[i + 1]) < 0xA0) {
      out += ' ';  // U+0080..U+009F, the C1 controls
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string HistoryReport(const ServiceDatabase& db, const std::optional<std::string>& user, std::size_t limit) {
  std::string out;
  const auto plays = db.LastPlays(user, limit);
  if (plays.empty()) {
    out += user ? "no songs played by " + Shown(*user) + " yet\n" : "no songs played yet\n";
  } else {
    out += "last songs played:\n";
    for (const ServiceDatabase::Play& p : plays) {
      // A play without a title is shown by its song id, and its artist is then left out.
      std::string song = p.title.empty() ? "song " + Shown(p.songId) : Shown(p.title) + " — " + Shown(p.artist);
      out += Shown(p.started) + " to " + Shown(p.ended) + "  " + Shown(p.user) + "  " + song + "\n";
    }
  }
  // The five periods are fixed and do not follow limit.
  const auto usage = db.LastUsage(user, 5);
  if (!usage.empty()) {
    out += "periods of use:\n";
    for (const ServiceDatabase::Usage& u : usage) {
      out += Shown(u.started) + " to " + Shown(u.ended) + "  " + Shown(u.user) + "\n";
    }
  }
  return out;
}

}  // namespace lumitune::localservice
