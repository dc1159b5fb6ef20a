#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace lumitune {

// The service's channels as two parallel lists; an index into them is the channel number.
// Main thread only.
class CChannelList {
 public:
  CChannelList();

  // Channel names and identifiers in document order; always of equal length.
  const std::vector<std::string>& NameArr() const { return m_NameArr; }
  const std::vector<std::string>& IDArr() const { return m_IDArr; }

  // Replaces both lists by the "channel" elements of the document.
  void ParseData(std::string_view bytes);

 private:
  std::vector<std::string> m_NameArr;
  std::vector<std::string> m_IDArr;
};

}  // namespace lumitune
