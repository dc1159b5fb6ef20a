#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small HTTP/1.1 file server on 127.0.0.1 for the engine tests, with the faults a song download can
// meet. One request per connection; ranges are answered as RFC 9110 says (an end past the file is
// cut to its last byte).
namespace lumitune::test {

struct ServeFaults {
  int delayMs = 0;                      // before the response
  int throttleKBps = 0;                 // body pace; 0 is as fast as the socket takes it
  std::int64_t stallAfterBytes = -1;    // then send nothing more, keeping the connection open, until
                                        // ResumeStalled()
  std::int64_t closeAfterBytes = -1;    // then close the connection normally
  std::int64_t resetAfterBytes = -1;    // then reset the connection
  bool chunked = false;                 // no Content-Length: chunked transfer coding
  bool closeDelimited = false;          // no Content-Length, no chunks: the body ends with the connection
  bool endless = false;                 // the bytes again and again for ever (with chunked or closeDelimited)
  std::string statusLine{};             // instead of "HTTP/1.1 200 OK": "ICY 200 OK", "HTTP/1.0 200 OK"
  std::vector<std::string> extraFields{};  // more header fields, "icy-name: Radio" say
  std::string redirectTo{};             // answer 302 to this path instead
  bool notFoundHtml = false;            // answer 404 with an HTML page
  // A station's in-band metadata, only for a request that asks with "Icy-MetaData: 1": the reply says
  // "icy-metaint: N" and after every N body bytes sends the next block of icyBlocks as it stands (its
  // length byte included, see IcyBlock), then blocks of length 0 once the list is used up.
  std::uint32_t icyMetaInt = 0;
  std::vector<std::string> icyBlocks{};
  // Write each block in two pieces, the second after the throttle's pause, so that it arrives split.
  bool splitIcyBlocks = false;
};

// A metadata block as a station sends it: the length byte, then the text padded with NULs to a
// multiple of 16 bytes (at most 255 x 16; a longer text is cut there).
std::string IcyBlock(const std::string& text);

struct ServedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> fields;  // field names in lower case
};

class TestHttpServer {
 public:
  TestHttpServer();
  ~TestHttpServer();

  // Serves the bytes at the path (which starts with "/"); the target's query is ignored for lookup.
  void Serve(const std::string& path, std::string bytes, ServeFaults faults = {});
  std::string Url(const std::string& path) const;
  int Port() const { return port_; }
  std::vector<ServedRequest> Requests() const;
  void ClearRequests();
  std::size_t OpenConnections() const;
  // Lets every reply held by stallAfterBytes go on with the rest of its bytes.
  void ResumeStalled();
  // Body bytes sent so far, over every reply.
  std::int64_t BytesSent() const { return bytesSent_.load(); }

 private:
  struct Entry {
    std::string bytes;
    ServeFaults faults;
  };
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  void Handle(int fd);
  void ReapFinished(bool all);

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<unsigned> resumeCount_{0};
  std::atomic<std::int64_t> bytesSent_{0};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::vector<ServedRequest> requests_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace lumitune::test
