#pragma once
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "service/ServiceConfig.h"
#include "service/UrlLoader.h"

namespace lumitune {

// The logging client: the play log of each song left and the usage log of the period of use, and the
// building blocks of the user-name encoding sent as "d". Main thread only. The loader outlives it.
class HelpClient {
 public:
  // The start of the period of use (m_StartTime) is the moment of construction.
  HelpClient(UrlLoader& loader, ServiceConfig config, std::string deviceId);
  HelpClient(const HelpClient&) = delete;
  HelpClient& operator=(const HelpClient&) = delete;

  // Sends the play log of a song started at startTime and left now; returns at once, the reply unread.
  void LogSong(const std::string& userName, const std::string& enUserName, const std::string& songId,
               const std::string& songType, std::time_t startTime);
  // Sends the usage log from construction until now and waits for its reply (ignored).
  void LogEnd(const std::string& userName, const std::string& enUserName);
  // The address of that usage log, for a caller that sends it without waiting.
  std::string UsageLogAddress(const std::string& userName, const std::string& enUserName) const;

  // Fire and forget: true when the request was started. Its events only end the activity indicator.
  [[nodiscard]] bool StartHttpGet(const std::string& address);

  std::time_t StartTime() const { return m_StartTime; }
  const std::string& DeviceId() const { return m_DeviceId; }

  static std::string SyncHttpGet(UrlLoader& loader, const std::string& address);

  // DES-ECB under the key's first 8 bytes of the text's UTF-8 bytes filled with spaces to whole 8-byte
  // blocks (an empty text gives no bytes); nullopt when the cipher cannot run (a key under 8 bytes).
  // Any length is encrypted whole.
  [[nodiscard]] static std::optional<std::string> DESEncryptWithKey(std::string_view text, std::string_view key);
  // Base64 (RFC 4648, padded, one line) of the encrypted name; empty for an empty name or a cipher error.
  static std::string EncodeUser(std::string_view name, std::string_view key);
  // Escapes in place "=" as "%3D", then "/" as "%2F", then "+" as "%2B".
  static void UrlString(std::string& text);
  // The controller's encoding of its user name: EncodeUser then UrlString into enUserName. An empty
  // name or a cipher error leaves enUserName as it was and answers false; callers need not check.
  static bool EncodeUserName(const std::string& userName, std::string& enUserName, std::string_view key);
  // "yyyy-MM-dd%20HH:mm:ss" in local time, as the logs carry it.
  static std::string LogTime(std::time_t when);

 private:
  struct Identity {
    std::string u, d;
  };
  // The user name and its encoding, or the device identifier and its encoding when no name is known.
  Identity ChooseIdentity(const std::string& userName, const std::string& enUserName) const;

  UrlLoader& m_Loader;
  ServiceConfig m_Config;
  std::string m_DeviceId;
  std::time_t m_StartTime;
  UrlLoader::RequestId connection = 0;  // the latest play log; never waited for, never cancelled
};

}  // namespace lumitune
