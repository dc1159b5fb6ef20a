#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/CDictItem.h"

namespace lumitune {

// The ordered settings store and its file of "name=value" CR LF lines. Names are compared exactly;
// names and values are bytes (UTF-8 in practice), written with EncodeConfigText so that any of them
// comes back from the file as it went in. Main thread only.
class CStringDict {
 public:
  CStringDict();

  // A missing or unreadable file leaves the store unchanged. Always true.
  bool LoadFromFile(const std::string& path);
  // Replaces the store by the entries read from the first 102400 bytes, names and values decoded; a
  // line without a name and "=" ends the reading. An entry named "Password" is dropped.
  void LoadFromBuf(std::string_view bytes);
  // Writes every entry atomically, with mode 0600; false, with a log line, when it could not be written.
  bool SaveToFile(const std::string& path) const;
  // The file's bytes as SaveToFile writes them.
  std::string FileText() const;

  int32_t Count() const;
  // Index of the first entry with this name, or -1.
  int32_t Find(std::string_view name) const;
  // Replaces the value of the first entry with this name, or appends a new entry.
  void Set(std::string_view name, std::string_view value);
  // Copies the value into out and returns true; false, with out untouched, when the name is missing.
  bool Get(std::string_view name, std::string& out) const;
  // Removes the first entry with this name; false when there is none.
  bool Del(std::string_view name);
  void Clear();

  // Flags of the store that no operation sets: false from creation.
  bool Updated() const { return m_Updated; }
  bool Appended() const { return m_Append; }

  static constexpr size_t kReadLimit = 102400;
  static constexpr unsigned kFileMode = 0600;
  static constexpr std::string_view kDroppedName = "Password";

 private:
  std::vector<CDictItem> m_Arr;
  bool m_Updated = false;
  bool m_Append = false;
};

}  // namespace lumitune
