#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumitune {

// Process-wide notifications by name. Observers run inside Post, on the posting thread.
class NotificationCenter {
 public:
  using Callback = std::function<void(const std::string& name, const void* object)>;
  using Token = std::uint64_t;

  static NotificationCenter& Default();

  // object == nullptr observes the name from every sender.
  Token AddObserver(const std::string& name, const void* object, Callback callback);
  // After RemoveObserver returns, the callback is not started again (one already running may finish).
  void RemoveObserver(Token token);
  void Post(const std::string& name, const void* object);

 private:
  struct Entry {
    Token token;
    std::string name;
    const void* object;
    std::shared_ptr<Callback> callback;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
  Token next_ = 1;
};

}  // namespace lumitune
