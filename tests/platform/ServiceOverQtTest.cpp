/*
 * Drives a QtUrlLoader against the fixture's local service and compares what went in with what the
 * service recorded after decoding the query. URLs come either from the request builders, sent with
 * SyncHttpGet, or from HelpClient, which sends its own logs through the same loader. LastAct and
 * RequestsTo then read the service's records, so a request must have arrived before they are
 * called. Replies alone would not show a wrongly escaped value; the recorded query does.
 */
#include <regex>

#include "platform/QtUrlLoader.h"
#include "service/HelpClient.h"
#include "service/ServiceRequests.h"
#include "QtTestSupport.h"

using namespace lumitune;
using namespace lumitune::test;

namespace {

// Comes back as "username" in logs sent with no name, and as "did" in play logs with or without
// one.
constexpr const char* kDevice = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

class ServiceOverQtTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it has to be checked
    // here before root_ is used.
    if (HasFatalFailure()) return;
    QtUrlLoader::Options options;
    options.cacheDirectory = QString::fromStdString((root_ / "cache").string());
    loader_ = std::make_unique<QtUrlLoader>(options);
  }

  // Gives the escaped form of "d", ready to be put in a URL; the service records it unescaped. A
  // failed encoding is reported but does not stop the test.
  std::string Encoded(const std::string& name) {
    std::string en;
    EXPECT_TRUE(HelpClient::EncodeUserName(name, en, config_.desKey));
    return en;
  }
  // The last request to the radio interface with this act, as the service decoded it.
  localservice::RecordedRequest LastAct(const std::string& act) {
    // Stays default-made when nothing matches, so an empty path means that no such request came.
    localservice::RecordedRequest found;
    // Later matches overwrite earlier ones, which leaves the newest. The result is a copy, so
    // callers may use query[...] on it even where a missing key would be inserted.
    for (auto& r : service_->Requests())
      if (r.query.count("act") && r.query.at("act") == act) found = r;
    return found;
  }

  std::unique_ptr<QtUrlLoader> loader_;
};

// Names and passwords with the characters that split a query, and Chinese, arrive whole; "d" made here is
// what the service expects for them.
TEST_F(ServiceOverQtTest, UserTextArrivesWhole) {
  const std::string names[] = {"lin xia", "a&b", "x=y", "林夏", "林 夏&=+%/?#"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string password = "p&w=d " + name;
    EXPECT_EQ(loader_->SyncHttpGet(RegisterUrl(config_, name, password, Encoded(name), "a+b@mail.test")), "1");
    EXPECT_EQ(LastAct("reg").query["username"], name);
    EXPECT_EQ(LastAct("reg").outcome, "success");
    EXPECT_EQ(loader_->SyncHttpGet(LoginUrl(config_, name, password)), "success");
    // One extra character makes the password wrong. Only the absence of "success" is checked, not
    // the wording of the refusal.
    EXPECT_EQ(loader_->SyncHttpGet(LoginUrl(config_, name, password + "x")).find("success"), std::string::npos);

    std::string reply = loader_->SyncHttpGet(SyncAddUrl(config_, name, Encoded(name), "", ""));
    EXPECT_NE(reply.find("<playlist"), std::string::npos) << reply;
    EXPECT_EQ(LastAct("sync").query["username"], name);
    EXPECT_EQ(LastAct("sync").outcome, "success");
  }
}

TEST_F(ServiceOverQtTest, ChannelIdCannotAddAParameter) {
  std::string reply = loader_->SyncHttpGet(SongListUrl(config_, "1&act=reg"));
  auto requests = RequestsTo("/handlerfm.ashx");
  ASSERT_EQ(requests.size(), 1u);
  // Unescaped, the text would split at "&" into channel "1" and a separate act "reg"; it must
  // arrive as one value.
  EXPECT_EQ(requests[0].query.at("channel"), "1&act=reg");
  EXPECT_EQ(requests[0].query.count("act"), 0u);
  EXPECT_EQ(requests[0].query.size(), 2u);
  EXPECT_EQ(LastAct("reg").path, "");  // no registration was attempted
}

TEST_F(ServiceOverQtTest, LogsCarryTheDeviceWhenNoUserIsKnown) {
  HelpClient client(*loader_, config_, kDevice);
  const std::string deviceD = HelpClient::EncodeUser(kDevice, config_.desKey);  // as the service decodes it

  // With an empty name the second argument is dropped too: "d" is made from the device. LogEnd
  // needs no wait, as its request is already recorded when it returns.
  client.LogEnd("", "ignored-when-no-name");
  auto usage = LastAct("log");
  EXPECT_EQ(usage.query["username"], kDevice);
  EXPECT_EQ(usage.query["d"], deviceD);
  EXPECT_EQ(usage.query["f"], "velmora");
  EXPECT_EQ(usage.query["os"], "iphone");
  EXPECT_EQ(usage.query["p"], "lumitune");

  client.LogSong("", "ignored", "0", "s", std::time(nullptr) - 30);
  EXPECT_EQ(loader_->NetworkActivityCount(), 1);  // sent, not waited for
  ASSERT_TRUE(WaitFor([&] { return loader_->NetworkActivityCount() == 0; }));
  auto play = LastAct("playlog");
  EXPECT_EQ(play.query["username"], kDevice);
  EXPECT_EQ(play.query["d"], deviceD);
  EXPECT_EQ(play.query["did"], kDevice);
  EXPECT_EQ(play.query["type"], "s");
  EXPECT_EQ(play.query["id"], "0");
}

TEST_F(ServiceOverQtTest, LogsCarryTheUserAndTheirTimes) {
  HelpClient client(*loader_, config_, kDevice);
  const std::string name = "林 夏";
  const std::string en = Encoded(name);
  std::string enDecoded = en;  // the service sees "d" unescaped
  for (auto [from, to] : {std::pair{"%3D", "="}, {"%2F", "/"}, {"%2B", "+"}}) {
    // Each three-character escape becomes one character, so "a%2Bb%3D" turns into "a+b=". No
    // replacement contains "%", so the search runs out and the loop ends.
    for (std::size_t at; (at = enDecoded.find(from)) != std::string::npos;) enDecoded.replace(at, 3, to);
  }

  // Lies 125 seconds back so that the end time, "et", is clearly later than the start.
  const std::time_t started = std::time(nullptr) - 125;
  client.LogSong(name, en, "0", "s", started);
  ASSERT_TRUE(WaitFor([&] { return loader_->NetworkActivityCount() == 0; }));
  auto play = LastAct("playlog");
  EXPECT_EQ(play.query["username"], name);
  EXPECT_EQ(play.query["d"], enDecoded);
  EXPECT_EQ(play.query["did"], kDevice);
  std::string st = HelpClient::LogTime(started);
  // LogTime returns its text ready for a URL, with "%20" between date and time; the recorded value
  // has a plain space there.
  EXPECT_EQ(play.query["st"], st.replace(st.find("%20"), 3, " "));
  const std::regex pattern(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  EXPECT_TRUE(std::regex_match(play.query["et"], pattern)) << play.query["et"];
  // Comparing as text works because the fields are zero-padded and run from year to second.
  EXPECT_GT(play.query["et"], play.query["st"]);

  // Every usage log of one client reports the same start: the moment the client was made.
  client.LogEnd(name, en);
  auto first = LastAct("log");
  client.LogEnd(name, en);
  auto second = LastAct("log");
  EXPECT_EQ(first.query["username"], name);
  EXPECT_EQ(first.query["d"], enDecoded);
  EXPECT_TRUE(std::regex_match(first.query["st"], pattern)) << first.query["st"];
  EXPECT_EQ(first.query["st"], second.query["st"]);
  std::string start = HelpClient::LogTime(client.StartTime());
  EXPECT_EQ(first.query["st"], start.replace(start.find("%20"), 3, " "));
  // One play log and two usage logs, with nothing sent twice.
  EXPECT_EQ(RequestsTo("/radio.ashx").size(), 3u);
}

}  // namespace
