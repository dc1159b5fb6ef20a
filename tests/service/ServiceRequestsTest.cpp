/*
 * Pins down what the client sends: the complete request addresses, the escaping of values inside
 * them, the error document, the log time and the host settings. Address tests either compare whole
 * strings or take an address apart again with Query, so a value that breaks out of its parameter
 * shows up as a wrong count or a wrong value. The time and settings tests change environment
 * variables, which belong to the whole process, so they must not run beside other threads that
 * read them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include "base/Settings.h"
#include "base/UrlEscape.h"
#include "service/HelpClient.h"
#include "service/ServiceConfig.h"
#include "service/ServiceRequests.h"
#include "service/UrlLoader.h"
#include "support/TestHttp.h"

using namespace lumitune;

namespace {

// The hosts differ so that an address built on the wrong one fails its comparison. The fields are
// filled by position, so reordering the members of ServiceConfig would silently swap these values.
ServiceConfig Config() { return ServiceConfig{"api.test:8180", "site.test", "probe.test", "lmtn2026"}; }

// The query of an address split as a server splits it, each value decoded.
std::map<std::string, std::string> Query(const std::string& address) {
  std::map<std::string, std::string> out;
  // Without a '?' find gives npos, and npos + 1 wraps to 0, so the whole text is then read as the
  // query.
  std::string query = address.substr(address.find('?') + 1);
  std::size_t start = 0;
  // The "<=" lets a trailing '&' yield one last empty pair: for "a=1&" start becomes 4, equal to
  // the size, and the next step to 5 ends the loop.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    std::size_t eq = pair.find('=');
    std::string name = pair.substr(0, eq);
    // The first of several equal names wins, and a repeated one does not raise the count. The
    // split is at the first '=', so "a=x=y" gives the value "x=y".
    if (!out.count(name)) out[name] = eq == std::string::npos ? "" : PercentDecode(pair.substr(eq + 1), true);
    start = end + 1;
  }
  return out;
}

// Whole strings are compared, so parameter order is fixed too. The d value arrives already escaped
// and must not be escaped again, which would turn "%2B" into "%252B". Commas in id lists stay as
// they are, while '@' in the e-mail becomes "%40".
TEST(ServiceRequestsTest, Catalogue) {
  const ServiceConfig cfg = Config();
  struct Row {
    std::string address, expected;
  } rows[] = {
      {ChannelListUrl(cfg), "http://api.test:8180/radio.ashx?act=baidu&type=xml&ver=new"},
      {SongListUrl(cfg, "17"), "http://api.test:8180/handlerfm.ashx?channel=17&ver=new"},
      {SyncAddUrl(cfg, "lin", "D%2B1%3D", "1,2,", "3,"),
       "http://api.test:8180/radio.ashx?act=sync&username=lin&d=D%2B1%3D&ycid=1,2,&fcid=3,"},
      {SyncDelUrl(cfg, "lin", "D", "", "4,"),
       "http://api.test:8180/radio.ashx?act=sync&username=lin&d=D&ycdelid=&fcdelid=4,"},
      {LoginUrl(cfg, "lin", "pw"), "http://site.test/handler.ashx?command=Login&username=lin&password=pw"},
      {RegisterUrl(cfg, "lin", "pw", "D", "a@b.c"),
       "http://api.test:8180/radio.ashx?act=reg&username=lin&pwd=pw&d=D&email=a%40b.c&m=iphone"},
      {PlayLogUrl(cfg, "lin", "D", "2026-01-02%2003:04:05", "2026-01-02%2003:09:00", "s", "0", "abc123"),
       "http://api.test:8180/radio.ashx?act=playlog&username=lin&d=D&p=lumitune&os=iphone"
       "&st=2026-01-02%2003:04:05&et=2026-01-02%2003:09:00&type=s&id=0&did=abc123"},
      {UsageLogUrl(cfg, "lin", "D", "2026-01-02%2003:04:05", "2026-01-02%2003:09:00"),
       "http://api.test:8180/radio.ashx?act=log&username=lin&d=D&f=velmora&os=iphone&p=lumitune"
       "&st=2026-01-02%2003:04:05&et=2026-01-02%2003:09:00"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.address, row.expected);
}

// What the user types arrives whole inside its own parameter, whatever characters it holds.
TEST(ServiceRequestsTest, UserTextStaysInsideItsParameter) {
  const ServiceConfig cfg = Config();
  for (const std::string text : {"a b", "a&act=reg", "x=y", "林 夏", "100%", "a+b#c", "?/\\\"<>'"}) {
    auto q = Query(RegisterUrl(cfg, text, text + "pw", "D", text + "@mail"));
    // The six are act, username, pwd, d, email and m. An unescaped "a&act=reg" would not change
    // this count, because Query drops the second act; the username comparison below catches that
    // case.
    EXPECT_EQ(q.size(), 6u) << text;
    EXPECT_EQ(q["act"], "reg");
    EXPECT_EQ(q["username"], text);
    EXPECT_EQ(q["pwd"], text + "pw");
    EXPECT_EQ(q["email"], text + "@mail");
    EXPECT_EQ(q["m"], "iphone");
    auto login = Query(LoginUrl(cfg, text, text));
    EXPECT_EQ(login["username"], text);
    EXPECT_EQ(login["password"], text);
  }
  // Escaping works on UTF-8 bytes, three for this character, and a space becomes "%20", not '+'.
  EXPECT_EQ(UserTextValue("林 a&="), "%E6%9E%97%20a%26%3D");
}

// Ids go in unchanged when URL-safe; what could end or split a value is escaped, so an id from the
// network can never add a parameter.
TEST(ServiceRequestsTest, IdsCannotAddParameters) {
  EXPECT_EQ(IdValue("12345"), "12345");
  EXPECT_EQ(IdValue("1,2,3,"), "1,2,3,");
  EXPECT_EQ(IdValue("a-b_c.d~e:f/g"), "a-b_c.d~e:f/g");
  EXPECT_EQ(IdValue("1&act=reg"), "1%26act%3Dreg");
  EXPECT_EQ(IdValue("1#x+y%z w"), "1%23x%2By%25z%20w");
  EXPECT_EQ(IdValue("\x01\x7f"), "%01%7F");
  EXPECT_EQ(IdValue("音"), "%E9%9F%B3");

  const ServiceConfig cfg = Config();
  auto q = Query(SongListUrl(cfg, "7&act=reg&username=x"));
  // Just channel and ver. Left raw, the id would add act and username and make four.
  EXPECT_EQ(q.size(), 2u);
  EXPECT_EQ(q["channel"], "7&act=reg&username=x");
  EXPECT_EQ(q["ver"], "new");
  auto log = Query(PlayLogUrl(cfg, "u", "D", "st", "et", "s&x=1", "9&did=forged", "dev#1"));
  // The ten are act, username, d, p, os, st, et, type, id and did. A raw "&x=1" would make eleven,
  // and a raw "&did=forged" would come before the real did and win in Query.
  EXPECT_EQ(log.size(), 10u);
  EXPECT_EQ(log["type"], "s&x=1");
  EXPECT_EQ(log["id"], "9&did=forged");
  EXPECT_EQ(log["did"], "dev#1");
  auto sync = Query(SyncAddUrl(cfg, "u", "D", "1,&fcid=9,", "2,"));
  EXPECT_EQ(sync["ycid"], "1,&fcid=9,");
  EXPECT_EQ(sync["fcid"], "2,");
}

// A text counts as an error document only when it is a single closed error element with the string
// attribute alone. Text after it, a second attribute or a tag left open makes it an ordinary
// reply.
TEST(ErrorDocumentTest, FailedRequestIsToldFromAReply) {
  for (const char* description : {"Connection refused 127.0.0.1:8181", "", "a \"quoted\" 1", "控制\n1"})
    EXPECT_TRUE(IsErrorDocument(ErrorDocument(description))) << description;
  for (const char* reply : {"1", "0", "", "<error string=\"x\"/> 1", "<error string=\"a\" b=\"1\"/>",
                            "<playlist></playlist>", "<error string=\"x\">"})
    EXPECT_FALSE(IsErrorDocument(reply)) << reply;
}

TEST(ErrorDocumentTest, IsWellFormedWhateverTheDescription) {
  EXPECT_EQ(ErrorDocument("Connection refused"), "<error string=\"Connection refused\"/>");
  // An XML parser turns a raw line break or tab in an attribute into a space, so these must be
  // written as character references to come back unchanged.
  for (const std::string& description :
       {std::string("Host \"a&b\" not found"), std::string("<tag> 'quoted'"), std::string("line\nbreak\ttab"),
        std::string("控制\x01字符"), std::string("")}) {
    bool wellFormed = false;
    auto elements = lumitune::testing::XmlElements(ErrorDocument(description), "error", &wellFormed);
    EXPECT_TRUE(wellFormed) << description;
    ASSERT_EQ(elements.size(), 1u);
    std::string expected = description;
    std::erase(expected, '\x01');  // not a character XML can carry
    EXPECT_EQ(elements[0]["string"], expected);
  }
}

TEST(LogTimeTest, LocalTimeWithEncodedSpace) {
  // A later setenv may invalidate the pointer from getenv, so the text is copied first; afterwards
  // the pointer only tells whether TZ was set at all.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  // POSIX counts the offset westwards, so "CST-8" means eight hours ahead of UTC.
  setenv("TZ", "CST-8", 1);  // China Standard Time, no zone database needed
  tzset();
  // 2026-01-01 00:00:00 UTC is 08:00 in Beijing; 2025-12-31 18:09:07 UTC is 02:09:07 next day.
  EXPECT_EQ(HelpClient::LogTime(1767225600), "2026-01-01%2008:00:00");
  // This time is 21053 seconds before the previous one, and 18:09 plus eight hours crosses
  // midnight into the new year.
  EXPECT_EQ(HelpClient::LogTime(1767204547), "2026-01-01%2002:09:07");
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  // The C library keeps the zone it last read, so it has to read the restored one for later tests.
  tzset();
}

TEST(ServiceConfigTest, SettingsWithEnvironmentOverrides) {
  setenv("LUMITUNE_API_HOST", "127.0.0.1:9999", 1);
  setenv("LUMITUNE_SITE_HOST", "site.example:81", 1);
  setenv("LUMITUNE_DES_KEY", "abcdefgh", 1);
  unsetenv("LUMITUNE_PROBE_HOST");
  ServiceConfig cfg = ServiceConfig::FromSettings();
  EXPECT_EQ(cfg.apiHost, "127.0.0.1:9999");
  EXPECT_EQ(cfg.siteHost, "site.example:81");
  EXPECT_EQ(cfg.desKey, "abcdefgh");
  // With no built-in probe host, the probe falls back to the API host.
  if (std::string(kDefaultProbeHost).empty()) {
    EXPECT_EQ(cfg.probeHost, "127.0.0.1:9999");
  }
  setenv("LUMITUNE_PROBE_HOST", "probe.example", 1);
  EXPECT_EQ(ServiceConfig::FromSettings().probeHost, "probe.example");
  for (const char* name : {"LUMITUNE_API_HOST", "LUMITUNE_SITE_HOST", "LUMITUNE_DES_KEY", "LUMITUNE_PROBE_HOST"})
    unsetenv(name);
  // The environment is read again on every call, so removing the variables brings the built-in
  // values back.
  cfg = ServiceConfig::FromSettings();
  EXPECT_EQ(cfg.apiHost, kDefaultApiHost);
  EXPECT_EQ(cfg.desKey, kDefaultDesKey);
}

// A host setting may name https: the catalogue's addresses then go over TLS, and the reachability probe
// still gets a bare host.
TEST(ServiceConfigTest, HostsMayNameTheirScheme) {
  struct Case {
    const char* setting;
    const char* base;
    const char* host;
  } cases[] = {
      {"127.0.0.1:8180", "http://127.0.0.1:8180", "127.0.0.1:8180"},
      {"https://radio.example:8443", "https://radio.example:8443", "radio.example:8443"},
      {"HTTPS://radio.example/", "HTTPS://radio.example", "radio.example"},
      {"http://[::1]:81", "http://[::1]:81", "[::1]:81"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ServiceConfig::AddressBase(c.setting), c.base) << c.setting;
    EXPECT_EQ(ServiceConfig::HostPart(c.setting), c.host) << c.setting;
  }
  ServiceConfig cfg;
  cfg.apiHost = "https://api.example:8443";
  cfg.siteHost = "https://site.example";
  cfg.desKey = "abcdefgh";
  EXPECT_EQ(ChannelListUrl(cfg), "https://api.example:8443/radio.ashx?act=baidu&type=xml&ver=new");
  // rfind with position 0 tests for a prefix, so the password that follows is not compared here.
  EXPECT_EQ(LoginUrl(cfg, "u", "p").rfind("https://site.example/handler.ashx?command=Login&username=u", 0), 0u);
  setenv("LUMITUNE_API_HOST", "https://api.example:8443", 1);
  unsetenv("LUMITUNE_PROBE_HOST");
  if (std::string(kDefaultProbeHost).empty()) {
    EXPECT_EQ(ServiceConfig::FromSettings().probeHost, "api.example:8443");
  }
  unsetenv("LUMITUNE_API_HOST");
}

}  // namespace
