/*
 * Feeds XML documents, well-formed and broken, to CChannelList::ParseData and compares the two
 * parallel text arrays it fills, names and ids, with the expected ones.
 */
#include <gtest/gtest.h>

#include "model/CChannelList.h"

using namespace lumitune;

namespace {
using Strings = std::vector<std::string>;
}

TEST(ChannelList, ParseData) {
  struct Case {
    const char* what;
    std::string document;
    // Both arrays must have one entry per channel element: a missing attribute gives "" and not a
    // shorter array, so index i in names and ids belongs to the same channel.
    Strings names, ids;
  } cases[] = {
      {"document order, duplicates kept",
       R"(<channels><channel id="3" name="B"/><channel id="1" name="A"/><channel id="3" name="B"/></channels>)",
       {"B", "A", "B"}, {"3", "1", "3"}},
      {"missing attributes give empty texts",
       R"(<r><channel name="only name"/><channel/><channel id="7"/></r>)",
       {"only name", "", ""}, {"", "", "7"}},
      {"attribute names in capitals, other attributes ignored",
       R"(<r><channel ID="9" NAME="&#x97F3;&#x4E50;&#x76D2;" url="x"/></r>)",
       {"\xe9\x9f\xb3\xe4\xb9\x90\xe7\x9b\x92"}, {"9"}},
      {"element names exact, any depth",
       R"(<r><Channel id="1" name="x"/><CHANNEL id="2"/><g><channel id="3" name="deep"/></g></r>)",
       {"deep"}, {"3"}},
      {"broken document keeps channels before the error",
       R"(<r><channel id="1" name="a"/><channel id="2" name="b></r>)",
       {"a"}, {"1"}},
      {"error document", R"(<error string="The request timed out."/>)", {}, {}},
      {"not a document", "", {}, {}},
  };
  for (const auto& c : cases) {
    CChannelList list;
    // Without this old channel the cases that expect nothing would pass even if ParseData left the
    // list untouched.
    list.ParseData(R"(<r><channel id="old" name="old"/></r>)");
    list.ParseData(c.document);  // replaces, never adds
    EXPECT_EQ(list.NameArr(), c.names) << c.what;
    EXPECT_EQ(list.IDArr(), c.ids) << c.what;
  }
}
