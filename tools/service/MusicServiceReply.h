#pragma once
// Internal to MusicService's sources: the reply a route makes before the knobs shape how it is sent.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/service/MusicService.h"

namespace lumitune::localservice {

// The bytes of a reply: a text in memory or an open file, read at any offset.
class Payload {
 public:
  virtual ~Payload() = default;
  virtual std::uint64_t Size() const = 0;
  virtual bool Read(std::uint64_t offset, char* out, std::size_t n) const = 0;
  // Copies up to n bytes from offset; a payload still being written waits for them. Returns how many
  // were copied, 0 at the end, -1 when the payload failed.
  virtual long long ReadSome(std::uint64_t offset, char* out, std::size_t n) const {
    const std::uint64_t size = Size();
    if (offset >= size) return 0;
    const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - offset));
    return Read(offset, out, m) ? static_cast<long long>(m) : -1;
  }
};

std::shared_ptr<const Payload> TextPayload(std::string text);
// Opens the file now, so a reply always serves the file it measured; nullptr when it cannot be opened.
std::shared_ptr<const Payload> FilePayload(const std::string& path);

struct ServiceReply {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string cacheControl = "no-store";
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<const Payload> payload;
  std::uint64_t start = 0, length = 0;  // the part of the payload to send
  bool streaming = false;  // the payload is still growing: sent chunked, up to its end, without a length
};

ServiceReply TextReply(int status, std::string text, std::string contentType = "text/plain; charset=utf-8");

// The whole payload, or the part a Range field asks for (206; an end past the last byte is clamped to
// it, as the player's engine sends the file length itself as the end); 416 when nothing of it exists.
ServiceReply ContentReply(std::shared_ptr<const Payload> payload, std::string contentType,
                                 const std::string& range);

}  // namespace lumitune::localservice
