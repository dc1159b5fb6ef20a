/*
 * Builds the addresses of the play and usage logs and sends them through the loader. Both logs
 * first go through ChooseIdentity, which settles the name and its encoded form; the encoding runs
 * from DES to Base64 to URL escaping. LogSong starts its request and returns, while LogEnd blocks
 * until the loader does.
 */
#include "service/HelpClient.h"

#include <nettle/base64.h>
#include <nettle/des.h>

#include <cstdint>
#include <ctime>

#include "base/Clock.h"
#include "base/Log.h"
#include "service/ServiceRequests.h"

namespace lumitune {
namespace {

// The search resumes behind the inserted text, so a replacement is never itself replaced. from
// must not be empty, or the loop would not end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string Base64(const std::string& bytes) {
  // Base64 turns every 3 bytes, or part of them, into 4 characters: one 8-byte block gives 12, two
  // blocks give 24. The raw encoder writes no terminator, so the size is exact.
  std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
  base64_encode_raw(out.data(), bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  return out;
}

}  // namespace

HelpClient::HelpClient(UrlLoader& loader, ServiceConfig config, std::string deviceId)
    : m_Loader(loader), m_Config(std::move(config)), m_DeviceId(std::move(deviceId)), m_StartTime(std::time(nullptr)) {}

HelpClient::Identity HelpClient::ChooseIdentity(const std::string& userName, const std::string& enUserName) const {
  Identity id{userName, enUserName};
  // Without a name, the passed enUserName is dropped as well, so that u and d describe the same
  // identity. With a name, enUserName is used as given and must already be escaped.
  if (id.u.empty()) {
    id.u = m_DeviceId;
    id.d = EncodeUser(id.u, m_Config.desKey);
    UrlString(id.d);
  }
  return id;
}

void HelpClient::LogSong(const std::string& userName, const std::string& enUserName, const std::string& songId,
                         const std::string& songType, std::time_t startTime) {
  Identity id = ChooseIdentity(userName, enUserName);
  std::string address = PlayLogUrl(m_Config, id.u, id.d, LogTime(startTime), LogTime(std::time(nullptr)), songType,
                                   songId, m_DeviceId);
  // A request that does not start is only logged; it is not tried again.
  if (!StartHttpGet(address)) Log("play log not sent");
}

void HelpClient::LogEnd(const std::string& userName, const std::string& enUserName) {
  (void)SyncHttpGet(m_Loader, UsageLogAddress(userName, enUserName));  // the service's answer changes nothing here
}

std::string HelpClient::UsageLogAddress(const std::string& userName, const std::string& enUserName) const {
  Identity id = ChooseIdentity(userName, enUserName);
  return UsageLogUrl(m_Config, id.u, id.d, LogTime(m_StartTime), LogTime(std::time(nullptr)));
}

bool HelpClient::StartHttpGet(const std::string& address) {
  // The reply is not read; the loader's own bookkeeping ends the activity indicator.
  connection = m_Loader.StartHttpGet(address, UrlRequestEvents{});
  return connection != 0;
}

std::string HelpClient::SyncHttpGet(UrlLoader& loader, const std::string& address) {
  return loader.SyncHttpGet(address);
}

std::optional<std::string> HelpClient::DESEncryptWithKey(std::string_view text, std::string_view key) {
  if (key.size() < DES_KEY_SIZE) return std::nullopt;
  des_ctx ctx;
  // des_set_key reports weak keys only; parity is ignored and the schedule works either way, as on the
  // service's side, so every 8-byte key encodes the same there and here.
  (void)des_set_key(&ctx, reinterpret_cast<const std::uint8_t*>(key.data()));
  // Sized to the name: a name of any length is encrypted whole.
  std::string plain(text);
  // Rounds up to whole blocks: 5 bytes become 8, 9 become (9 + 7) / 8 * 8 = 16, and 8 stay 8 with
  // no extra block.
  plain.resize((text.size() + DES_BLOCK_SIZE - 1) / DES_BLOCK_SIZE * DES_BLOCK_SIZE, ' ');
  std::string cipher(plain.size(), '\0');
  if (!plain.empty()) {
    des_encrypt(&ctx, plain.size(), reinterpret_cast<std::uint8_t*>(cipher.data()),
                reinterpret_cast<const std::uint8_t*>(plain.data()));
  }
  return cipher;
}

std::string HelpClient::EncodeUser(std::string_view name, std::string_view key) {
  if (name.empty()) return {};
  std::optional<std::string> cipher = DESEncryptWithKey(name, key);
  // Not yet fit for an address: the Base64 text can hold "=", "/" and "+", so callers run
  // UrlString on it.
  return cipher ? Base64(*cipher) : std::string();
}

void HelpClient::UrlString(std::string& text) {
  // No replacement contains a character that a later pass looks for, so nothing is escaped twice,
  // and running this again on its own result changes nothing.
  ReplaceAll(text, "=", "%3D");
  ReplaceAll(text, "/", "%2F");
  ReplaceAll(text, "+", "%2B");
}

bool HelpClient::EncodeUserName(const std::string& userName, std::string& enUserName, std::string_view key) {
  if (userName.empty()) return false;
  std::optional<std::string> cipher = DESEncryptWithKey(userName, key);
  if (!cipher) return false;
  // Written only once the cipher has succeeded, which leaves the caller's earlier value intact on
  // failure.
  enUserName = Base64(*cipher);
  UrlString(enUserName);
  return true;
}

std::string HelpClient::LogTime(std::time_t when) {
  std::string text = LocalDateTime(when);
  // The space between date and time is the only character escaped; the colons stay.
  ReplaceAll(text, " ", "%20");
  return text;
}

}  // namespace lumitune
