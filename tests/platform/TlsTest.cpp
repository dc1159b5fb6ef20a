/*
 * Runs an HTTPS server on the loopback address in its own thread and checks when QtUrlLoader
 * accepts its certificate. SetUp makes the certificate, registers the handlers, binds a port and
 * only then starts the thread and builds the service addresses from that port. The tests differ in
 * the loader's options and in the host name they ask for. The login handler leaves the password it
 * got in seenPassword_, which shows whether a request got past the TLS handshake.
 */
#include <httplib.h>

#include <thread>

#include "platform/QtUrlLoader.h"
#include "service/ServiceRequests.h"
#include "support/Command.h"
#include "QtTestSupport.h"

using namespace lumitune;
using namespace lumitune::test;
using lumitune::testing::CommandOutput;
using lumitune::testing::ShellQuote;
using lumitune::testing::XmlElements;

namespace {

// A service over TLS with a certificate made for this test, and a loader that trusts it and nothing
// else besides the system's authorities.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    const std::filesystem::path dir = TempDir("tls");
    cert_ = (dir / "cert.pem").string();
    key_ = (dir / "key.pem").string();
    CommandOutput("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                  "subjectAltName=IP:127.0.0.1 -keyout " + ShellQuote(key_) + " -out " + ShellQuote(cert_) +
                  " 2>/dev/null");
    server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
    // The openssl output is thrown away, so a failed command first shows up here.
    ASSERT_TRUE(server_->is_valid()) << "no certificate made";
    // Answers "1" whatever the password is; the tests look at the recorded value instead.
    server_->Get("/handler.ashx", [this](const httplib::Request& req, httplib::Response& res) {
      seenPassword_ = req.get_param_value("password");
      res.set_content("1", "text/plain");
    });
    server_->Get("/radio.ashx", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<channellist><channel id=\"1\" name=\"x\"/></channellist>", "text/xml");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    config_.apiHost = config_.siteHost = "https://127.0.0.1:" + std::to_string(port_);
    config_.desKey = "abcdefgh";
  }
  // Also runs when SetUp stopped early, so the server may be null and the thread not started. The
  // stop must come before the join, because it is what ends listen_after_bind; a thread still
  // joinable at destruction would end the whole program.
  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  QtUrlLoader::Options Trusting() const {
    QtUrlLoader::Options options;
    options.caCertificates = QSslCertificate::fromPath(QString::fromStdString(cert_));
    return options;
  }

  std::string cert_, key_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  ServiceConfig config_;
  std::string seenPassword_;
};

}  // namespace

TEST_F(TlsTest, HttpsServiceWithATrustedCertificate) {
  QtUrlLoader loader(Trusting());
  EXPECT_EQ(XmlElements(loader.SyncHttpGet(ChannelListUrl(config_)), "channel").size(), 1u);
  EXPECT_EQ(loader.SyncHttpGetUncached(LoginUrl(config_, "u", "pass word")), "1");
  EXPECT_EQ(seenPassword_, "pass word");

  std::string body;
  bool finished = false;
  UrlRequestEvents events;
  // The body may come in several pieces, so they are appended.
  events.data = [&](std::string_view b) { body.append(b); };
  events.finished = [&] { finished = true; };
  // Ends the wait on failure as well; the channel count below then reports it instead of a
  // timeout.
  events.failed = [&](const std::string&) { finished = true; };
  ASSERT_NE(loader.StartHttpGet(ChannelListUrl(config_), std::move(events)), 0u);
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  EXPECT_EQ(XmlElements(body, "channel").size(), 1u);
}

// The checks stay on: a certificate nobody vouches for fails like any failed request, and the password
// is never sent.
TEST_F(TlsTest, UntrustedCertificateFails) {
  QtUrlLoader loader(QtUrlLoader::Options{});
  // A failed request still returns text: an "error" element whose "string" attribute holds the
  // message.
  const std::string reply = loader.SyncHttpGetUncached(LoginUrl(config_, "u", "secret"));
  auto error = XmlElements(reply, "error");
  ASSERT_EQ(error.size(), 1u) << reply;
  EXPECT_FALSE(error[0]["string"].empty());
  EXPECT_TRUE(seenPassword_.empty());

  // Trusted, but for another name: the host check holds too.
  ServiceConfig byName = config_;
  // Same server and port, and the certificate is trusted this time, so only the name is left to be
  // refused.
  byName.siteHost = "https://localhost:" + std::to_string(port_);
  QtUrlLoader trusting(Trusting());
  EXPECT_EQ(XmlElements(trusting.SyncHttpGetUncached(LoginUrl(byName, "u", "secret")), "error").size(), 1u);
  EXPECT_TRUE(seenPassword_.empty());
}
