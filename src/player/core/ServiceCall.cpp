/*
 * Runs one GET at a time and reports its outcome once. Both start methods go through Begin, which
 * drops any earlier request, gives the loader callbacks that gather the body, and arms the time
 * limit. Completion, failure, refusal and timeout meet in End, which resets the state and then
 * reports; Cancel resets it silently.
 */
#include "player/core/ServiceCall.h"

#include <utility>

namespace lumitune {

ServiceCall::ServiceCall(UrlLoader& loader) : loader_(loader) {
  limit_.setSingleShot(true);
  QObject::connect(&limit_, &QTimer::timeout, [this] {
    // Must precede End, which zeroes the id that this needs.
    loader_.Cancel(id_);
    End(false, ErrorDocument("The request timed out."));
  });
}

ServiceCall::~ServiceCall() { Cancel(); }

bool ServiceCall::Start(const std::string& address, Done done, int timeLimitMs, std::int64_t maxBytes) {
  return Begin(address, std::move(done), timeLimitMs, false, maxBytes);
}

bool ServiceCall::StartUncached(const std::string& address, Done done, int timeLimitMs) {
  return Begin(address, std::move(done), timeLimitMs, true, 0);
}

bool ServiceCall::Begin(const std::string& address, Done done, int timeLimitMs, bool uncached, std::int64_t maxBytes) {
  Cancel();
  UrlRequestEvents events;
  events.uncached = uncached;
  events.maxBytes = maxBytes;
  // The blocking request put the loader's reason in its error document; so does this one.
  refusal_.clear();
  events.refused = [this](const std::string& description) { refusal_ = description; };
  // Each hop of a redirect starts the body again.
  events.response = [this] { body_.clear(); };
  events.data = [this](std::string_view bytes) { body_.append(bytes); };
  // End takes the reply by value, so clearing body_ there leaves the delivered text intact.
  events.finished = [this] { End(true, std::move(body_)); };
  events.failed = [this](const std::string& description) { End(false, ErrorDocument(description)); };
  // Set before the loader is called, so that a refusal can already be reported through End.
  done_ = std::move(done);
  id_ = loader_.StartHttpGet(address, std::move(events));
  if (id_ == 0) {
    // Not kept: for a secret it quotes the address.
    std::string why = std::exchange(refusal_, std::string());
    End(false, ErrorDocument(why.empty() ? "The request could not be started." : why));
    return false;
  }
  limit_.start(timeLimitMs);
  return true;
}

void ServiceCall::Cancel() {
  limit_.stop();
  if (id_ != 0) loader_.Cancel(id_);
  id_ = 0;
  body_.clear();
  done_ = nullptr;
}

void ServiceCall::End(bool ok, std::string reply) {
  limit_.stop();
  id_ = 0;
  body_.clear();
  // Moved to a local first: if done calls Start, the Cancel inside it resets done_, not the
  // function still running.
  Done done = std::move(done_);
  done_ = nullptr;
  if (done) done(ok, reply);
}

}  // namespace lumitune
