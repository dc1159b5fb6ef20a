/*
 * Checks which start tags and attributes XmlEventReader reports for a document and whether the
 * parse counts as well formed, then how AttributeNameIs compares names. Read turns a parse into a
 * Result of plain strings, so a case is just a document with its expected event list. Bomb builds
 * the document for the entity expansion case.
 */
#include <gtest/gtest.h>

#include "model/XmlEventReader.h"

using namespace lumitune;

namespace {

struct Result {
  bool wellFormed;
  std::vector<std::string> events;  // "name a=v b=w"
};

// Copies the name and attributes into one string inside the callback, so the Result owns its
// events. They are kept when Parse fails, which lets a case check what was reported before the
// error.
Result Read(std::string_view document) {
  Result r{};
  XmlEventReader reader([&](std::string_view name, std::span<const XmlAttribute> attributes) {
    std::string e(name);
    for (const auto& a : attributes) e += " " + std::string(a.name) + "=" + std::string(a.value);
    r.events.push_back(std::move(e));
  });
  r.wellFormed = reader.Parse(document);
  return r;
}

// Nine levels of entities, each made of ten references to the level below: expanding lol9 once
// would give 10^9 copies of "lol", about 3 GB. The case expects no event at all, not even for the
// root element.
std::string Bomb() {
  std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
  std::string prev = "lol";
  for (int level = 1; level <= 9; ++level) {
    std::string name = "lol" + std::to_string(level);
    doc += "<!ENTITY " + name + " \"";
    for (int i = 0; i < 10; ++i) doc += "&" + prev + ";";
    doc += "\">\n";
    prev = name;
  }
  return doc + "]>\n<lolz a=\"&" + prev + ";\">&" + prev + ";</lolz>";
}

}  // namespace

TEST(XmlEventReader, Documents) {
  struct Case {
    const char* what;
    std::string document;
    bool wellFormed;
    std::vector<std::string> events;
  } cases[] = {
      {"start tags only, attributes in order, entities replaced",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><a x=\"1 &amp; &lt;2&gt; &quot;&apos;\" y=\"&#x4E2D;&#65;\">"
       "text<!-- c --><b/><![CDATA[<c>]]><?pi x?></a>",
       true, {"a x=1 & <2> \"' y=\xe4\xb8\xad" "A", "b"}},
      {"no namespace processing", R"(<n:a xmlns:n="urn:x" n:id="1"/>)", true, {"n:a xmlns:n=urn:x n:id=1"}},
      {"broken: events before the error", "<a><b/><c></a><d/>", false, {"a", "b", "c"}},
      {"truncated in a tag", "<a><b/><c x=\"1", false, {"a", "b"}},
      {"undefined entity", "<a><b/><c x=\"&nope;\"/></a>", false, {"a", "b"}},
      {"invalid UTF-8", "<a><b/><c x=\"\xff\"/></a>", false, {"a", "b"}},
      {"empty", "", false, {}},
      {"internal subset without entities is read", "<!DOCTYPE a [<!ELEMENT a ANY>]><a/>", true, {"a"}},
      {"internal entity declaration stops", "<!DOCTYPE a [<!ENTITY e \"x\">]><a v=\"&e;\"/>", false, {}},
      {"external entity declaration stops",
       "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>", false, {}},
      {"parameter entity declaration stops",
       "<!DOCTYPE a [<!ENTITY % p \"<!ENTITY e 'x'>\"> %p;]><a v=\"&e;\"/>", false, {}},
      {"external DTD is not fetched", "<!DOCTYPE a SYSTEM \"http://127.0.0.1:1/a.dtd\"><a/>", true, {"a"}},
      {"entity bomb", Bomb(), false, {}},
  };
  for (const auto& c : cases) {
    Result r = Read(c.document);
    EXPECT_EQ(r.wellFormed, c.wellFormed) << c.what;
    EXPECT_EQ(r.events, c.events) << c.what;
  }
}

TEST(XmlEventReader, DeepNestingAndLargeDocuments) {
  constexpr int kDepth = 100000;
  std::string deep;
  for (int i = 0; i < kDepth; ++i) deep += "<d>";
  deep += "<x/>";
  for (int i = 0; i < kDepth; ++i) deep += "</d>";
  Result r = Read(deep);
  EXPECT_TRUE(r.wellFormed);
  // Only start tags give events: 100000 for d and one for x. This is an ASSERT because back() on
  // an empty vector is undefined.
  ASSERT_EQ(r.events.size(), static_cast<size_t>(kDepth + 1));
  EXPECT_EQ(r.events.back(), "x");

  // Larger than one feed to the parser, so the pieces must join up.
  std::string big = "<r>";
  while (big.size() < (3u << 20)) big += "<e v=\"0123456789abcdefghijklmnopqrstuvwxyz\"/>";
  big += "</r>";
  r = Read(big);
  EXPECT_TRUE(r.wellFormed);
  // An e element is 45 bytes and the two r tags take 7 together. The loop stops at 3145728 bytes
  // with 69905 elements, so 69906 events are due, r included.
  EXPECT_EQ(r.events.size(), 1 + (big.size() - 7) / 45);
}

TEST(XmlEventReader, AttributeNameIs) {
  EXPECT_TRUE(AttributeNameIs("USERNAME", "userName"));
  EXPECT_TRUE(AttributeNameIs("id", "ID"));
  EXPECT_FALSE(AttributeNameIs("ids", "id"));
  EXPECT_FALSE(AttributeNameIs("i", "id"));
  // 0xC4 is 'D' (0x44) with the top bit set, so a comparison that dropped that bit while folding
  // case would match here.
  EXPECT_FALSE(AttributeNameIs("i\xc4", "id"));
  EXPECT_FALSE(AttributeNameIs("", "id"));
}
