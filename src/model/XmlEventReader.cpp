/*
 * Wraps expat so that a caller sees just the start of each element with its attributes. Parse
 * creates a parser for the one call and passes a ParseState through expat's user data, which is
 * how the C callbacks reach the handler. The handler runs while Parse is still reading.
 */
#include "model/XmlEventReader.h"

#include <expat.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace lumitune {
namespace {

struct ParseState {
  XML_Parser parser;
  const XmlEventReader::StartElementHandler* onStart;
  std::vector<XmlAttribute> attributes;  // reused for every element
};

void OnStartElement(void* userData, const XML_Char* name, const XML_Char** atts) {
  auto* state = static_cast<ParseState*>(userData);
  state->attributes.clear();
  // expat passes names and values alternately in one array ended by a null pointer. The vector is
  // refilled for the next element, so a handler must not keep the span.
  for (const XML_Char** a = atts; a[0] != nullptr; a += 2) state->attributes.push_back({a[0], a[1]});
  (*state->onStart)(name, state->attributes);
}

void OnEntityDecl(void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                  const XML_Char*, const XML_Char*) {
  // Our documents never declare entities; one that does gets no further than the declaration.
  XML_StopParser(static_cast<ParseState*>(userData)->parser, XML_FALSE);
}

}  // namespace

XmlEventReader::XmlEventReader(StartElementHandler onStartElement) : m_OnStartElement(std::move(onStartElement)) {}

bool XmlEventReader::Parse(std::string_view document) {
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr), XML_ParserFree);
  if (!parser) return false;
  ParseState state{parser.get(), &m_OnStartElement, {}};
  XML_SetUserData(parser.get(), &state);
  XML_SetStartElementHandler(parser.get(), OnStartElement);
  XML_SetEntityDeclHandler(parser.get(), OnEntityDecl);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  // expat takes an int length; feed large documents in pieces.
  constexpr size_t kChunk = size_t{1} << 20;
  size_t offset = 0;
  // The body runs at least once, so an empty document still reaches expat, which rejects it for
  // having no element.
  do {
    size_t n = std::min(kChunk, document.size() - offset);
    bool last = offset + n == document.size();
    // Elements before the error have already reached the handler; a false result does not take
    // them back.
    if (XML_Parse(parser.get(), document.data() + offset, static_cast<int>(n), last) != XML_STATUS_OK) return false;
    offset += n;
  } while (offset < document.size());
  return true;
}

// Folds ASCII letters only, whatever the locale.
bool AttributeNameIs(std::string_view name, std::string_view expected) {
  return std::ranges::equal(name, expected, [](char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  });
}

}  // namespace lumitune
