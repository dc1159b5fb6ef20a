#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/CSong.h"

namespace lumitune {

// An ordered list of songs that owns them; reads the playlist XML and writes the favourites file.
// Main thread only.
class CSongList {
 public:
  CSongList();

  int32_t Count() const;
  // Stays valid while the song is in the list; nullptr when index >= Count().
  CSong* GetSong(uint32_t index);
  const CSong* GetSong(uint32_t index) const;
  // Index of the first song whose songid equals id exactly, or -1.
  int32_t Find(std::string_view id) const;
  // Marks the list changed; removes the song only when the index is in range. Always true.
  bool Delete(int32_t index);
  // Removes the first song with this id; false (and nothing changed) when there is none.
  bool DelSong(std::string_view id);
  // Appends a new song; note cacheurl comes before photourl. Always true.
  bool AddSong(const std::optional<std::string>& songid, const std::optional<std::string>& name,
               const std::optional<std::string>& username, const std::optional<std::string>& addres,
               const std::optional<std::string>& cacheurl, const std::optional<std::string>& photourl,
               const std::optional<std::string>& type);
  void Clear();
  // Whether the list was edited (AddSong, Delete, DelSong) since it was made.
  bool HasModify() const;
  // The append flag of the latest ParseData.
  bool IsAppend() const;

  // A missing or unreadable file, or anything but a regular file of at most kFileLimit bytes, leaves the
  // list as it is (logged unless missing). Always true.
  bool LoadFromFile(const std::string& path);
  // Writes the favourites file atomically; false, with a log line, when it could not be written.
  bool SaveToFile(const std::string& path) const;
  // Empties the list first unless append; then adds every accepted "music" element of the document.
  void ParseData(std::string_view bytes, bool append);
  // The favourites file's bytes as SaveToFile writes them: every field present in a song and only
  // those, so that ParseData gives back the same songs.
  std::string FavouritesText() const;

  // Far above any list of favourites the service keeps; a larger file is no favourites file of ours.
  static constexpr std::size_t kFileLimit = 16 * 1024 * 1024;

 private:
  std::vector<std::unique_ptr<CSong>> m_SongArr;
  bool m_Updated = false;
  bool m_Append = false;
};

}  // namespace lumitune
