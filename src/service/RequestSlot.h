#pragma once
#include <string>

#include "service/UrlLoader.h"

namespace lumitune {

// The controller's one asynchronous request: starting a request cancels the one in flight, so the
// events of two requests never mix. Main thread only; the loader outlives the slot.
class RequestSlot {
 public:
  explicit RequestSlot(UrlLoader& loader);
  ~RequestSlot();  // cancels the request in flight
  RequestSlot(const RequestSlot&) = delete;
  RequestSlot& operator=(const RequestSlot&) = delete;

  // Cancels the request in flight, then starts this one; false when the loader could not start it
  // (the slot is empty then and no events follow). The slot is empty again before finished or failed
  // is called, so those may start the next request.
  [[nodiscard]] bool Start(const std::string& address, UrlRequestEvents events);
  // Cancels the request in flight, if any; none of its events follows.
  void Cancel();
  bool Busy() const { return id_ != 0; }

 private:
  UrlLoader& loader_;
  UrlLoader::RequestId id_ = 0;
};

}  // namespace lumitune
