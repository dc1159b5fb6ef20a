/*
 * Fills the two channel lists from XML through a reader callback that skips elements with other
 * names.
 */
#include "model/CChannelList.h"

#include "model/XmlEventReader.h"

namespace lumitune {

CChannelList::CChannelList() = default;

void CChannelList::ParseData(std::string_view bytes) {
  m_NameArr.clear();
  m_IDArr.clear();
  XmlEventReader reader([this](std::string_view element, std::span<const XmlAttribute> attributes) {
    if (element != "channel") return;
    std::string id;
    std::string name;
    for (const XmlAttribute& a : attributes) {
      if (AttributeNameIs(a.name, "id"))
        id = a.value;
      else if (AttributeNameIs(a.name, "name"))
        name = a.value;
    }
    // An absent attribute is stored as an empty string, so both lists keep the same index.
    m_NameArr.push_back(std::move(name));
    m_IDArr.push_back(std::move(id));
  });
  reader.Parse(bytes);
}

}  // namespace lumitune
