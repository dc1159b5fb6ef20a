#include "platform/DeviceIdentifier.h"

#include <nettle/hmac.h>

#include <QDir>

#include <cstdint>
#include <random>
#include <string>

#include "base/FileUtil.h"
#include "base/Log.h"

namespace lumitune {
namespace {

// Fixed and public: it only keeps our identifier apart from what other programs derive from the same id.
constexpr std::string_view kHmacKey = "lumitune device identifier v1";
constexpr std::size_t kHexDigits = 32;

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

bool IsHexId(const std::string& text, std::size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

QString DeviceIdentifier(const QString& dataDirectory, const QString& machineIdPath) {
  // A machine id is 32 hex digits; an empty or "uninitialized" file counts as none.
  std::string machineId = Trimmed(ReadFileBytes(machineIdPath.toStdString(), 256).value_or(""));
  if (IsHexId(machineId, 32)) {
    hmac_sha256_ctx ctx;
    hmac_sha256_set_key(&ctx, kHmacKey.size(), reinterpret_cast<const std::uint8_t*>(kHmacKey.data()));
    hmac_sha256_update(&ctx, machineId.size(), reinterpret_cast<const std::uint8_t*>(machineId.data()));
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    hmac_sha256_digest(&ctx, sizeof digest, digest);
    return QString::fromStdString(Hex(digest, kHexDigits / 2));
  }

  const std::string keptPath = QDir(dataDirectory).filePath(QStringLiteral("device-id")).toStdString();
  std::string kept = Trimmed(ReadFileBytes(keptPath, 256).value_or(""));
  if (IsHexId(kept, kHexDigits)) return QString::fromStdString(kept);

  std::uint8_t random[kHexDigits / 2];
  std::random_device source;  // the kernel's random source on Linux
  for (auto& byte : random) byte = static_cast<std::uint8_t>(source());
  std::string made = Hex(random, sizeof random);
  std::string error;
  if (!WriteFileAtomically(keptPath, made + "\n", &error))
    Log("device identifier not kept: " + error);  // the same one is used for this run
  return QString::fromStdString(made);
}

}  // namespace lumitune
