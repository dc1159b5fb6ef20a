#pragma once
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>

#include "service/UrlLoader.h"

namespace lumitune {

// One asynchronous GET through the UrlLoader port that ends as the blocking request did: with the whole
// body, or with the error document on failure or when its time limit runs out. At most one request at
// a time: starting one cancels the one in flight. Main thread only; the loader outlives the call.
//
// After Cancel, a new Start or destruction, the done function of the earlier request never runs. The
// call is idle again before done runs, so done may start the next request.
class ServiceCall {
 public:
  // ok: the service answered (any status); reply: its body, or the error document when !ok.
  using Done = std::function<void(bool ok, const std::string& reply)>;

  explicit ServiceCall(UrlLoader& loader);
  ~ServiceCall();
  ServiceCall(const ServiceCall&) = delete;
  ServiceCall& operator=(const ServiceCall&) = delete;

  // False when the loader could not start it; done then runs at once with the error document, so the
  // caller has one path for every failure. maxBytes: the most body bytes accepted (0: the loader's own
  // limit); past it the request fails like any other.
  bool Start(const std::string& address, Done done, int timeLimitMs = kTimeLimitMs, std::int64_t maxBytes = 0);
  // The same for an address that carries a secret: it bypasses the URL cache and stays out of the log.
  bool StartUncached(const std::string& address, Done done, int timeLimitMs = kTimeLimitMs);
  void Cancel();
  bool Busy() const { return id_ != 0; }

  // The limit of the service's blocking requests, kept for their asynchronous form.
  static constexpr int kTimeLimitMs = 20000;

 private:
  bool Begin(const std::string& address, Done done, int timeLimitMs, bool uncached, std::int64_t maxBytes);
  void End(bool ok, std::string reply);

  UrlLoader& loader_;
  UrlLoader::RequestId id_ = 0;
  std::string body_;
  std::string refusal_;  // why the loader refused the address just given
  Done done_;
  QTimer limit_;
};

}  // namespace lumitune
