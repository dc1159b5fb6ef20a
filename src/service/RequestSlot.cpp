/*
 * Holds at most one running request: starting another, or destroying the slot, cancels the current
 * one.
 */
#include "service/RequestSlot.h"

#include <memory>
#include <utility>

namespace lumitune {

RequestSlot::RequestSlot(UrlLoader& loader) : loader_(loader) {}

RequestSlot::~RequestSlot() { Cancel(); }

bool RequestSlot::Start(const std::string& address, UrlRequestEvents events) {
  Cancel();
  // The loader's ids are never reused, so an ending request frees the slot only while it still holds it.
  auto release = [this](UrlLoader::RequestId* self) {
    if (id_ == *self) id_ = 0;
  };
  // The id is known only after StartHttpGet returns, so the callbacks share a cell that is filled
  // in afterwards.
  auto self = std::make_shared<UrlLoader::RequestId>(0);
  UrlRequestEvents wrapped;
  wrapped.response = std::move(events.response);
  wrapped.data = std::move(events.data);
  wrapped.finished = [release, self, finished = std::move(events.finished)] {
    // The slot is freed before the caller's handler runs, so the handler can start the next
    // request without cancelling this one.
    release(self.get());
    if (finished) finished();
  };
  wrapped.failed = [release, self, failed = std::move(events.failed)](const std::string& description) {
    release(self.get());
    if (failed) failed(description);
  };
  id_ = loader_.StartHttpGet(address, std::move(wrapped));
  *self = id_;
  return id_ != 0;
}

void RequestSlot::Cancel() {
  if (id_ == 0) return;
  // Cleared first, so the slot already reads as empty while the loader cancels.
  UrlLoader::RequestId id = std::exchange(id_, 0);
  loader_.Cancel(id);
}

}  // namespace lumitune
