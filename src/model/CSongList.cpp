#include "model/CSongList.h"

#include <cerrno>
#include <utility>

#include "base/FileUtil.h"
#include "base/Log.h"
#include "model/XmlEventReader.h"

namespace lumitune {
namespace {

// The song's attributes in the order the favourites file writes them; the reader matches the same
// names without letter case.
constexpr std::pair<std::string_view, std::optional<std::string> CSong::*> kSongAttributes[] = {
    {"id", &CSong::songid},
    {"name", &CSong::name},
    {"userName", &CSong::username},
    {"addres", &CSong::addres},
    {"userPhoto", &CSong::photourl},
    {"url", &CSong::cacheurl},
    {"type", &CSong::type},
};

// The favourites file's version that writes only present fields: in it a song without "url" keeps its
// cacheurl absent. Files of version 2.0 (absent fields written "(null)") and service replies read as
// they always did.
constexpr std::string_view kExactVersion = "2.1";

// Appends the next UTF-8 sequence of text at i (advancing i) when it is a character XML 1.0 allows;
// false, with i unchanged, for a byte that starts no such character.
bool AppendXmlChar(std::string& out, std::string_view text, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = b(i);
  std::size_t length = 0;
  char32_t c = 0;
  if (lead < 0x80) {
    length = 1;
    c = lead;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    c = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    c = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    c = lead & 0x07;
  } else {
    return false;
  }
  if (i + length > text.size()) return false;
  for (std::size_t k = 1; k < length; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return false;
    c = (c << 6) | (b(i + k) & 0x3f);
  }
  const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
  const bool allowed = c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) ||
                       (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
  if (overlong || !allowed) return false;
  out.append(text.substr(i, length));
  i += length;
  return true;
}

// Writes a field so that the reader gets it back byte for byte: the characters XML does not allow raw
// in a quoted attribute become entities, and tab, LF and CR become character references, which
// attribute normalisation leaves alone. A byte that can be no XML character at all (a C0 control, broken
// UTF-8) would end the reading of the whole file there: it is written as U+FFFD instead.
void AppendAttributeText(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Plain printable ASCII, the bulk of every field, goes in as one run.
    std::size_t run = i;
    while (run < text.size() && text[run] >= 0x20 && text[run] < 0x7f && text[run] != '&' && text[run] != '<' &&
           text[run] != '"')
      ++run;
    if (run > i) {
      out.append(text.substr(i, run - i));
      i = run;
      continue;
    }
    switch (text[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default:
        if (!AppendXmlChar(out, text, i)) {
          out += "\xef\xbf\xbd";
          ++i;
        }
        continue;
    }
    ++i;
  }
}

// Reads one "music" element; nullopt when the song is dropped for a source that is not MP3.
std::optional<CSong> SongFromElement(std::span<const XmlAttribute> attributes, bool exact) {
  CSong song;
  for (const XmlAttribute& a : attributes) {
    for (const auto& [name, field] : kSongAttributes) {
      if (!AttributeNameIs(a.name, name)) continue;
      song.*field = std::string(a.value);
      break;
    }
  }
  // Judged once the whole element is read: the service writes "type" after "addres", and a station's
  // "addres" is its name, while its stream (MP3 or AAC) is told by its frames.
  if (song.addres && song.addres->find(".mp3") == std::string::npos && !CSong::IsStationType(song.type)) {
    Log("not mp3 " + *song.addres);
    return std::nullopt;
  }
  if (!song.cacheurl && !exact) song.cacheurl = song.addres;
  return song;
}

}  // namespace

CSongList::CSongList() = default;

int32_t CSongList::Count() const { return static_cast<int32_t>(m_SongArr.size()); }

CSong* CSongList::GetSong(uint32_t index) { return index < m_SongArr.size() ? m_SongArr[index].get() : nullptr; }

const CSong* CSongList::GetSong(uint32_t index) const {
  return index < m_SongArr.size() ? m_SongArr[index].get() : nullptr;
}

int32_t CSongList::Find(std::string_view id) const {
  for (size_t i = 0; i < m_SongArr.size(); ++i)
    if (m_SongArr[i]->songid && *m_SongArr[i]->songid == id) return static_cast<int32_t>(i);
  return -1;
}

bool CSongList::Delete(int32_t index) {
  m_Updated = true;
  if (index >= 0 && index < Count()) m_SongArr.erase(m_SongArr.begin() + index);
  return true;
}

bool CSongList::DelSong(std::string_view id) {
  int32_t index = Find(id);
  if (index < 0) return false;
  m_Updated = true;
  m_SongArr.erase(m_SongArr.begin() + index);
  return true;
}

bool CSongList::AddSong(const std::optional<std::string>& songid, const std::optional<std::string>& name,
                        const std::optional<std::string>& username, const std::optional<std::string>& addres,
                        const std::optional<std::string>& cacheurl, const std::optional<std::string>& photourl,
                        const std::optional<std::string>& type) {
  m_Updated = true;
  auto song = std::make_unique<CSong>();
  song->songid = songid;
  song->name = name;
  song->username = username;
  song->addres = addres;
  song->cacheurl = cacheurl;
  song->photourl = photourl;
  song->type = type;
  m_SongArr.push_back(std::move(song));
  return true;
}

void CSongList::Clear() { m_SongArr.clear(); }

bool CSongList::HasModify() const { return m_Updated; }

bool CSongList::IsAppend() const { return m_Append; }

bool CSongList::LoadFromFile(const std::string& path) {
  std::string error;
  if (std::optional<std::string> bytes = ReadWholeFile(path, kFileLimit, &error))
    ParseData(*bytes, false);
  else if (errno != ENOENT)
    Log("favourites not read from " + path + ": " + error);
  return true;
}

std::string CSongList::FavouritesText() const {
  std::string out;
  out.reserve(102400);
  out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
  out += "<playlist version=\"";
  out += kExactVersion;
  out += "\" name=\"yinyuehe\">\r\n";
  for (const auto& song : m_SongArr) {
    out += "<music";
    for (const auto& [name, field] : kSongAttributes) {
      const std::optional<std::string>& value = (*song).*field;
      if (!value) continue;  // an absent field stays absent
      out += ' ';
      out += name;
      out += "=\"";
      AppendAttributeText(out, *value);
      out += '"';
    }
    out += " />\r\n";
  }
  out += "</playlist>";
  return out;
}

bool CSongList::SaveToFile(const std::string& path) const {
  std::string error;
  if (WriteFileAtomically(path, FavouritesText(), &error)) return true;
  Log("favourites not saved to " + path + ": " + error);
  return false;
}

void CSongList::ParseData(std::string_view bytes, bool append) {
  m_Append = append;
  if (!append) Clear();
  bool first = true;
  bool exact = false;
  XmlEventReader reader([&](std::string_view name, std::span<const XmlAttribute> attributes) {
    if (std::exchange(first, false) && name == "playlist") {
      for (const XmlAttribute& a : attributes)
        if (a.name == "version" && a.value == kExactVersion) exact = true;
    }
    if (name != "music") return;
    if (std::optional<CSong> song = SongFromElement(attributes, exact))
      m_SongArr.push_back(std::make_unique<CSong>(std::move(*song)));
  });
  reader.Parse(bytes);
}

}  // namespace lumitune
