/*
 * Serves byte strings over loopback HTTP and spoils the replies on request. One thread accepts
 * connections and gives each its own thread, which reads a request, records it, copies the
 * matching entry and writes the reply piece by piece. The mutex guards the entries, the request
 * log and the connection list, while atomics carry the stop flag, the resume counter and the byte
 * count. Waiting threads poll with short timeouts so that they notice a stop. On destruction the
 * accept thread is joined first, then the open sockets are shut down and their threads joined.
 */
#include "TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace lumitune::test {
namespace {

// Loops because send may take just part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into an error return, where the default would be a SIGPIPE that ends the test process.
bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool SendAll(int fd, const std::string& text) { return SendAll(fd, text.data(), text.size()); }

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Reads up to the blank line that ends the request head; false when the peer went away first.
bool ReadRequestHead(int fd, std::string* head, const std::atomic<bool>& stopping) {
  char buffer[2048];
  while (head->find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // The timeout bounds how long a silent client can delay the check of the stop flag.
    int ready = ::poll(&p, 1, 100);
    if (stopping.load()) return false;
    if (ready <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    head->append(buffer, static_cast<std::size_t>(n));
    // Limits the memory a request head can take if its blank line never comes.
    if (head->size() > 65536) return false;
  }
  return true;
}

// Waits until the peer closes or the server stops (false), or until the stalled replies are resumed (true).
bool HoldOpen(int fd, const std::atomic<bool>& stopping, const std::atomic<unsigned>& resumeCount) {
  // The counter is compared with its value on entry, so one increment releases all replies held at
  // that moment, and a later stall waits for a new one.
  const unsigned seen = resumeCount.load();
  char buffer[256];
  while (!stopping.load()) {
    if (resumeCount.load() != seen) return true;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      // Data from the client is read and dropped; a result of zero or less means that the client
      // has closed or the connection has failed.
      if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return false;
    }
  }
  return false;
}

}  // namespace

std::string IcyBlock(const std::string& text) {
  // Rounds up to units of 16 bytes, since the length byte counts units. A text of 20 bytes gives 2
  // units and a block of 33 bytes: the length byte, the text and 12 NULs. An empty text gives a
  // single zero byte.
  const std::size_t units = std::min<std::size_t>((text.size() + 15) / 16, 255);
  std::string block(1, static_cast<char>(units));
  block += text.substr(0, units * 16);
  block.resize(1 + units * 16, '\0');
  return block;
}

TestHttpServer::TestHttpServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays zero, so the system picks a free one and servers in parallel test processes do
  // not collide.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 64) != 0)
    throw std::runtime_error("test server cannot listen");
  // Reads back the port that the system chose, for Url and Port.
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, when the socket listens and the port is known.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
  // The flag must be set before the join, because it is what ends the accept loop. After the join
  // no new connection can be added to the list.
  stopping_.store(true);
  acceptThread_.join();
  {
    // Shutting a socket down wakes a thread that is blocked in send. A connection marked done is
    // skipped, since its descriptor is closed and the number may already belong to another file.
    std::lock_guard lock(mutex_);
    for (auto& c : connections_)
      if (!c->done.load()) ::shutdown(c->fd, SHUT_RDWR);
  }
  // Called after the lock is released: each connection thread takes the same mutex before it
  // finishes, so joining under the lock would deadlock.
  ReapFinished(true);
  ::close(listenFd_);
}

void TestHttpServer::Serve(const std::string& path, std::string bytes, ServeFaults faults) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier entry for the path. Replies already under way keep the copy they made.
  entries_[path] = Entry{std::move(bytes), std::move(faults)};
}

std::string TestHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<ServedRequest> TestHttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TestHttpServer::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::size_t TestHttpServer::OpenConnections() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(connections_.begin(), connections_.end(), [](const auto& c) { return !c->done.load(); }));
}

void TestHttpServer::ResumeStalled() { resumeCount_.fetch_add(1); }

void TestHttpServer::AcceptLoop() {
  while (!stopping_.load()) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Collects finished threads whenever a new connection arrives. It locks the mutex itself, so
    // it has to run before the lock below is taken.
    ReapFinished(false);
    auto connection = std::make_unique<Connection>();
    Connection* raw = connection.get();
    raw->fd = fd;
    // Held until the connection is in the list. The new thread needs this mutex to mark itself
    // done, so it cannot finish before its thread object is stored and listed.
    std::lock_guard lock(mutex_);
    raw->thread = std::thread([this, raw] {
      Handle(raw->fd);
      // Closing the socket and setting done form one step under the lock, so the destructor never
      // shuts down a descriptor that is already closed.
      std::lock_guard inner(mutex_);
      ::close(raw->fd);
      raw->done.store(true);
    });
    connections_.push_back(std::move(connection));
  }
}

void TestHttpServer::ReapFinished(bool all) {
  std::vector<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || (*it)->done.load()) {
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joins outside the lock, on connections already moved out of the list, so that threads still
  // finishing can take the mutex.
  for (auto& c : finished) c->thread.join();
}

void TestHttpServer::Handle(int fd) {
  std::string head;
  if (!ReadRequestHead(fd, &head, stopping_)) return;
  ServedRequest request;
  {
    const auto lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const auto sp1 = line.find(' ');
    const auto sp2 = line.find(' ', sp1 + 1);
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t at = lineEnd + 2;
    while (at < head.size()) {
      const auto end = head.find("\r\n", at);
      // An empty line ends the header fields.
      if (end == std::string::npos || end == at) break;
      const std::string field = head.substr(at, end - at);
      const auto colon = field.find(':');
      if (colon != std::string::npos) {
        std::string value = field.substr(colon + 1);
        // Drops the spaces after the colon. If the value is nothing but spaces, the search gives
        // npos and the whole value is erased.
        value.erase(0, value.find_first_not_of(' '));
        request.fields[Lower(field.substr(0, colon))] = value;
      }
      at = end + 2;
    }
  }
  Entry entry;
  bool found = false;
  {
    std::lock_guard lock(mutex_);
    // Logged before the lookup and the delay, so requests for unknown paths and replies that fail
    // later are counted too.
    requests_.push_back(request);
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (auto it = entries_.find(path); it != entries_.end()) {
      // A copy lets the reply run without the lock while a test changes the entries.
      entry = it->second;
      found = true;
    }
  }
  ServeFaults& faults = entry.faults;
  if (faults.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults.delayMs));

  if (!faults.redirectTo.empty()) {
    SendAll(fd, "HTTP/1.1 302 Found\r\nLocation: " + faults.redirectTo +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  if (!found || faults.notFoundHtml) {
    const std::string page = "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1>"
                             "<p>The requested song was not found on this server.</p></body></html>\n";
    SendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " +
                    std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
    return;
  }

  const std::int64_t size = static_cast<std::int64_t>(entry.bytes.size());
  std::int64_t first = 0, last = size - 1;
  std::string status = "200 OK", rangeField;
  if (auto range = request.fields.find("range"); range != request.fields.end()) {
    long long a = -1, b = -1;
    // One number is enough: "bytes=500-" leaves b at -1 and runs to the end. A suffix range such
    // as "bytes=-500" reads as a negative start and gets the whole file.
    if (std::sscanf(range->second.c_str(), "bytes=%lld-%lld", &a, &b) >= 1 && a >= 0) {
      if (a >= size) {
        SendAll(fd, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
      first = a;
      // For 5000 bytes, "bytes=1000-5000" leaves last at 4999, so the reply carries 4000 bytes and
      // says "bytes 1000-4999/5000".
      if (b >= 0 && b < size - 1) last = b;
      status = "206 Partial Content";
      rangeField = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                   std::to_string(size) + "\r\n";
    }
  }
  std::string response = faults.statusLine.empty() ? "HTTP/1.1 " + status : faults.statusLine;
  response += "\r\nContent-Type: audio/mpeg\r\n";
  if (!faults.endless) response += "Accept-Ranges: bytes\r\n" + rangeField;
  for (const std::string& field : faults.extraFields) response += field + "\r\n";
  const auto asked = request.fields.find("icy-metadata");
  const std::int64_t metaInt =
      faults.icyMetaInt > 0 && asked != request.fields.end() && asked->second == "1" ? faults.icyMetaInt : 0;
  if (metaInt > 0) response += "icy-metaint: " + std::to_string(metaInt) + "\r\n";
  if (faults.chunked)
    response += "Transfer-Encoding: chunked\r\n";
  else if (!faults.closeDelimited)
    response += "Content-Length: " + std::to_string(last - first + 1) + "\r\n";
  response += "Connection: close\r\n\r\n";
  if (!SendAll(fd, response)) return;
  if (size == 0) return;

  const auto started = std::chrono::steady_clock::now();
  std::int64_t wire = 0;  // body bytes written, metadata included: what the throttle paces
  auto pace = [&] {
    if (faults.throttleKBps > 0) {
      // The time due is computed from the start of the body, so delays do not add up. At 5 KB/s,
      // 4096 bytes are due after 0.8 seconds.
      const auto due = started + std::chrono::microseconds(wire * 1000000 / (faults.throttleKBps * 1024LL));
      std::this_thread::sleep_until(due);
    }
  };
  auto write = [&](const char* data, std::size_t n) {
    if (faults.chunked) {
      char size16[32];
      std::snprintf(size16, sizeof size16, "%llx\r\n", static_cast<unsigned long long>(n));
      if (!SendAll(fd, size16) || !SendAll(fd, data, n) || !SendAll(fd, "\r\n")) return false;
    } else if (!SendAll(fd, data, n)) {
      return false;
    }
    wire += static_cast<std::int64_t>(n);
    return true;
  };
  std::size_t nextBlock = 0;
  std::int64_t sent = 0;
  // An endless body ends through a failed write, a stop, or a close or reset fault, not by
  // reaching its total.
  const std::int64_t total = faults.endless ? std::numeric_limits<std::int64_t>::max() : last - first + 1;
  constexpr std::int64_t kPiece = 4096;
  while (sent < total) {
    std::int64_t piece = std::min(kPiece, total - sent);
    // Shortens the piece so that sent lands exactly on the limit, which the equality checks after
    // the write depend on. A negative limit means that the fault is off.
    auto limitTo = [&](std::int64_t limit) {
      if (limit >= 0 && sent + piece > limit) piece = limit - sent;
    };
    limitTo(faults.stallAfterBytes);
    limitTo(faults.closeAfterBytes);
    limitTo(faults.resetAfterBytes);
    if (faults.endless) piece = std::min(piece, size - (first + sent) % size);  // wrap to the start
    // A piece never runs across a metadata position. With an interval of 6000 the pieces are 4096
    // and 1904 bytes, then the block follows.
    if (metaInt > 0) piece = std::min(piece, metaInt - sent % metaInt);
    if (piece > 0) {
      const char* data = entry.bytes.data() + (first + sent) % size;
      if (!write(data, static_cast<std::size_t>(piece)) || stopping_.load()) return;
      sent += piece;
      bytesSent_.fetch_add(piece);
    }
    if (metaInt > 0 && sent % metaInt == 0 && sent > 0) {
      const std::string block = nextBlock < faults.icyBlocks.size() ? faults.icyBlocks[nextBlock++] : std::string(1, '\0');
      // A split block of 33 bytes goes out as 16 and 17. A block of one byte has an empty first
      // half and is sent whole after the pause.
      const std::size_t half = faults.splitIcyBlocks ? block.size() / 2 : block.size();
      if (half > 0 && !write(block.data(), half)) return;
      if (half < block.size()) {
        pace();
        if (!write(block.data() + half, block.size() - half)) return;
      }
    }
    if (sent == faults.stallAfterBytes) {
      if (!HoldOpen(fd, stopping_, resumeCount_)) return;
      // Cleared so that the same position does not stall the reply again on the next pass.
      faults.stallAfterBytes = -1;
      continue;
    }
    if (sent == faults.closeAfterBytes) return;
    if (sent == faults.resetAfterBytes) {
      // Lingering with a timeout of zero makes the close that follows this method send a reset
      // instead of a normal end.
      linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      return;
    }
    pace();
  }
  // The empty chunk marks a complete body. Replies cut short return earlier, so the client can
  // tell that theirs is incomplete.
  if (faults.chunked) SendAll(fd, "0\r\n\r\n");
}

}  // namespace lumitune::test
