#include "model/CSongList.h"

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

void AppendAttributeText(std::string& out, const std::optional<std::string>& field) {
  if (!field) {
    out += "(null)";
    return;
  }
  for (char c : *field) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

// Reads one "music" element; nullopt when the song is dropped for a source that is not MP3.
std::optional<CSong> SongFromElement(std::span<const XmlAttribute> attributes) {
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
  if (!song.cacheurl) song.cacheurl = song.addres;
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
  if (std::optional<std::string> bytes = ReadFileBytes(path)) ParseData(*bytes, false);
  return true;
}

std::string CSongList::FavouritesText() const {
  std::string out;
  out.reserve(102400);
  out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
  out += "<playlist version=\"2.0\" name=\"yinyuehe\">\r\n";
  for (const auto& song : m_SongArr) {
    const char* separator = "<music ";
    for (const auto& [name, field] : kSongAttributes) {
      out += separator;
      out += name;
      out += "=\"";
      AppendAttributeText(out, (*song).*field);
      out += '"';
      separator = " ";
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
  XmlEventReader reader([this](std::string_view name, std::span<const XmlAttribute> attributes) {
    if (name != "music") return;
    if (std::optional<CSong> song = SongFromElement(attributes))
      m_SongArr.push_back(std::make_unique<CSong>(std::move(*song)));
  });
  reader.Parse(bytes);
}

}  // namespace lumitune
