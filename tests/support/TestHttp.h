/*
 * HttpGet makes one blocking GET on a fresh curl handle set up from HttpOptions; while the
 * transfer runs, libcurl calls AppendBody and KeepHeader, which fill the HttpResult. XmlElements
 * can then pick elements out of a body by name. Neither reports failure by itself: the caller
 * checks code, status or wellFormed.
 */
#pragma once
#include <curl/curl.h>
#include <expat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

// A plain libcurl client and an expat element reader for tests against HTTP servers.
namespace lumitune::testing {

// Code and status are independent: a 404 still has CURLE_OK, and a reply cut midway can have
// status 200 with an error code and a partial body. Status stays 0 when no response arrived.
struct HttpResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case, of the last response
  bool Has(const std::string& name) const { return headers.count(name) > 0; }
  // Takes the name in lower case; an absent field and an empty one both give "", so use Has to
  // tell them apart.
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct HttpOptions {
  // Without the field name, such as "bytes=100-"; empty sends no Range field.
  std::string range;       // the Range field's value
  long timeoutMs = 30000;
  bool follow = false;
  bool pathAsIs = false;     // send "/../" untouched
  std::string caFile;        // https: trust this certificate (PEM) in place of the system's
};

inline HttpOptions Ranged(std::string range) {
  HttpOptions o;
  o.range = std::move(range);
  return o;
}
inline HttpOptions Following() {
  HttpOptions o;
  o.follow = true;
  return o;
}
inline HttpOptions TimeoutMs(long ms) {
  HttpOptions o;
  o.timeoutMs = ms;
  return o;
}
inline HttpOptions PathAsIs() {
  HttpOptions o;
  o.pathAsIs = true;
  return o;
}

// Called once per piece of the body, so it appends; returning any other count would make libcurl
// abort the transfer.
inline std::size_t AppendBody(char* p, std::size_t s, std::size_t n, void* ud) {
  static_cast<std::string*>(ud)->append(p, s * n);
  return s * n;
}

// Gets one header line per call: "Content-Type: audio/mpeg\r\n" is stored as "content-type" with
// "audio/mpeg". A repeated field keeps its last value.
inline std::size_t KeepHeader(char* p, std::size_t s, std::size_t n, void* ud) {
  auto* h = static_cast<std::map<std::string, std::string>*>(ud);
  std::string line(p, s * n);
  if (line.rfind("HTTP/", 0) == 0) h->clear();  // a new response (after a redirect)
  std::size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon), value = line.substr(colon + 1);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    value.erase(0, value.find_first_not_of(' '));
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*h)[name] = value;
  }
  return s * n;
}

inline HttpResult HttpGet(const std::string& url, const HttpOptions& options = {}) {
  HttpResult r;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl's timeouts off signals, as tests call this from several threads at once.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeoutMs);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // offer every encoding, as Qt's client does
  if (options.pathAsIs) curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  if (!options.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
  curl_slist* fields = nullptr;
  if (!options.range.empty()) fields = curl_slist_append(fields, ("Range: " + options.range).c_str());
  if (fields) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, fields);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, KeepHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.headers);
  r.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  // Only after the transfer: libcurl uses the list without copying it.
  curl_slist_free_all(fields);
  curl_easy_cleanup(curl);
  return r;
}

// Every element of the given name, in document order, with its attributes. *wellFormed tells whether
// the whole document parsed.
using Attributes = std::map<std::string, std::string>;
inline std::vector<Attributes> XmlElements(const std::string& doc, const std::string& name,
                                           bool* wellFormed = nullptr) {
  struct State {
    std::string name;
    std::vector<Attributes> found;
  } state{name, {}};
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &state);
  XML_SetStartElementHandler(parser, [](void* ud, const XML_Char* element, const XML_Char** attrs) {
    auto* s = static_cast<State*>(ud);
    // Exact, case-sensitive match.
    if (s->name != element) return;
    Attributes a;
    // Expat passes names and values alternately, ended by a null.
    for (int i = 0; attrs[i]; i += 2) a[attrs[i]] = attrs[i + 1];
    s->found.push_back(a);
  });
  // The final 1 marks the end of input, so a truncated or empty document fails; elements found
  // before the error are still returned.
  bool ok = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  if (wellFormed) *wellFormed = ok;
  return state.found;
}

// Works byte by byte: in the default C locale only A to Z change, and UTF-8 text passes through.
inline std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace lumitune::testing
