/*
 * Keeps observers in one list, in order of registration, and calls the matching ones from Post.
 * Post collects its targets under the mutex and calls each with it released, so a callback may add
 * or remove observers or post again.
 */
#include "base/NotificationCenter.h"

#include <algorithm>

namespace lumitune {

NotificationCenter& NotificationCenter::Default() {
  static NotificationCenter center;
  return center;
}

NotificationCenter::Token NotificationCenter::AddObserver(const std::string& name, const void* object,
                                                          Callback callback) {
  std::lock_guard lock(mutex_);
  Token t = next_++;
  entries_.push_back({t, name, object, std::make_shared<Callback>(std::move(callback))});
  return t;
}

void NotificationCenter::RemoveObserver(Token token) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [token](const Entry& e) { return e.token == token; });
}

void NotificationCenter::Post(const std::string& name, const void* object) {
  // The shared pointers keep a callback alive while it runs, even if its entry is removed
  // meanwhile. An observer added during the round is first called by a later post.
  std::vector<std::pair<Token, std::shared_ptr<Callback>>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
      if (e.name == name && (e.object == nullptr || e.object == object)) targets.emplace_back(e.token, e.callback);
  }
  for (auto& [token, cb] : targets) {
    // An observer removed by an earlier one in this round is skipped.
    bool alive;
    {
      std::lock_guard lock(mutex_);
      alive = std::any_of(entries_.begin(), entries_.end(), [t = token](const Entry& e) { return e.token == t; });
    }
    if (alive) (*cb)(name, object);
  }
}

}  // namespace lumitune
