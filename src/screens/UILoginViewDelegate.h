#pragma once
#include <QString>

namespace lumitune {

// What the login screen hands to the player; the player is its only listener. Login and Register send
// their request and show their own failure alert; the screen closes itself when they return true.
class UILoginViewDelegate {
 public:
  virtual bool Login(const QString& userName, const QString& password, bool prompt) = 0;
  virtual bool Register(const QString& userName, const QString& password, const QString& email) = 0;
  // The listener closes the screen; the screen does not read the result.
  virtual bool LoginCancel() = 0;

 protected:
  ~UILoginViewDelegate() = default;
};

}  // namespace lumitune
