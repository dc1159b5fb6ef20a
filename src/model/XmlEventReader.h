#pragma once
#include <functional>
#include <span>
#include <string_view>

namespace lumitune {

struct XmlAttribute {
  std::string_view name;
  std::string_view value;  // entities already replaced
};

// Reads an XML document with expat and reports each start tag with its attributes, in document
// order. No namespace processing, no external entities; a document that declares entities in its
// internal subset is treated as broken at that declaration, so entity expansion can never blow up.
class XmlEventReader {
 public:
  // The views are valid only during the call.
  using StartElementHandler = std::function<void(std::string_view name, std::span<const XmlAttribute> attributes)>;

  explicit XmlEventReader(StartElementHandler onStartElement);

  // Delivers the start tags read before the first error, if any. Returns true when the whole
  // document was well formed.
  bool Parse(std::string_view document);

 private:
  StartElementHandler m_OnStartElement;
};

// Attribute names in our documents are compared without ASCII letter case ("ID" is "id").
bool AttributeNameIs(std::string_view name, std::string_view expected);

}  // namespace lumitune
