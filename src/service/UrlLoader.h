#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace lumitune {

// The events of one asynchronous request, all delivered on the main thread. Empty functions are skipped.
// Exactly one of finished and failed ends a request that was not cancelled.
struct UrlRequestEvents {
  std::function<void()> response;  // a response began (again for each hop of a redirect chain)
  std::function<void(std::string_view bytes)> data;
  std::function<void()> finished;
  std::function<void(const std::string& description)> failed;
  // The one event delivered inside StartHttpGet: the address was refused (it returns 0 right after),
  // with the description a blocking request would have put in its error document.
  std::function<void(const std::string& description)> refused;
  // The most body bytes this request accepts; 0: the loader's own limit. Past it the request fails.
  std::int64_t maxBytes = 0;
  // The address carries a secret (a password): as SyncHttpGetUncached, never answered from the URL
  // cache nor stored in it, and the loader logs neither the address nor a description that quotes it.
  bool uncached = false;
};

// How the program loads service addresses, covers and logs: plain GETs with no body and no fields of
// their own. Only http and https addresses are loaded.
class UrlLoader {
 public:
  using RequestId = std::uint64_t;
  virtual ~UrlLoader() = default;
  // Blocks the calling thread; the body, or the error document <error string="..."/> on failure (a
  // reply past the loader's size limit too).
  virtual std::string SyncHttpGet(const std::string& address) = 0;
  // The same for an address that carries a secret (a password): never answered from the URL cache and
  // never stored in it, so the address is written nowhere on disk.
  virtual std::string SyncHttpGetUncached(const std::string& address) = 0;
  // Starts an asynchronous GET; 0 when it could not start (no events follow then but refused). Called on
  // the main thread; no other event is delivered inside the call.
  virtual RequestId StartHttpGet(const std::string& address, UrlRequestEvents events) = 0;
  // After Cancel returns, no event of that request is delivered. Unknown or finished ids are ignored.
  // Called on the main thread.
  virtual void Cancel(RequestId id) = 0;
};

// The reply a failed synchronous request gives instead of a body: <error string="DESCRIPTION"/>, the
// description escaped for an XML attribute so that the document stays well formed whatever it holds.
std::string ErrorDocument(std::string_view description);

// Whether a synchronous reply is the error document of a failed request (what ErrorDocument makes):
// a rule that reads a service's reply ("contains 1") must ask this first, since the description quotes
// addresses and ports that may hold any text.
bool IsErrorDocument(std::string_view reply);

}  // namespace lumitune
