#pragma once
#include <QString>
#include <functional>

namespace lumitune {

// What the login screen hands to the player; the player is its only listener. Login and Register send
// their request and return at once; they show their own failure alert, then report through done, on
// the main thread, whether the service accepted (possibly inside the call). The screen shows it is busy
// until then and closes itself on success.
class UILoginViewDelegate {
 public:
  using Completion = std::function<void(bool accepted)>;
  virtual void Login(const QString& userName, const QString& password, bool prompt, Completion done) = 0;
  virtual void Register(const QString& userName, const QString& password, const QString& email, Completion done) = 0;
  // The listener cancels an attempt in flight (its done never runs) and closes the screen; the screen
  // does not read the result.
  virtual bool LoginCancel() = 0;

 protected:
  ~UILoginViewDelegate() = default;
};

}  // namespace lumitune
