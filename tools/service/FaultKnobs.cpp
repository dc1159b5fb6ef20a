/*
 * Converts fault settings to and from a comma-separated list of knobs. FaultPrefix writes the list
 * behind "/fault/", while ParseFaults expects it without that prefix and refuses the whole list at
 * the first token it can't accept.
 */
#include <charconv>

#include "tools/service/MusicService.h"

namespace lumitune::localservice {

std::string FaultPrefix(const Faults& f) {
  std::string knobs;
  auto add = [&knobs](const std::string& token) { knobs += (knobs.empty() ? "" : ",") + token; };
  if (f.delayMs > 0) add("delay=" + std::to_string(f.delayMs));
  if (f.throttleKBps > 0) add("throttle=" + std::to_string(f.throttleKBps));
  // 0 is a real position for stall and close, so they are written from 0 up and a negative value
  // means off; for delay and throttle 0 already means off.
  if (f.stallAfterBytes >= 0) add("stall=" + std::to_string(f.stallAfterBytes));
  if (f.closeAfterBytes >= 0) add("close=" + std::to_string(f.closeAfterBytes));
  if (f.chunked) add("chunked");
  if (f.redirectOnce) add("redirect");
  if (f.notFoundHtml) add("notfound");
  return knobs.empty() ? std::string() : "/fault/" + knobs;
}

std::optional<Faults> ParseFaults(const std::string& knobs) {
  Faults f;
  std::size_t at = 0;
  // The <= lets an empty last token through to be refused: for "delay=5," the second round starts
  // at 8, the size, and finds an empty name. After a last token without a comma, at is size + 1
  // and the loop ends.
  while (at <= knobs.size()) {
    std::size_t comma = knobs.find(',', at);
    std::string token = knobs.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    at = comma == std::string::npos ? knobs.size() + 1 : comma + 1;
    std::size_t eq = token.find('=');
    std::string name = token.substr(0, eq);
    long long value = 0;
    if (eq != std::string::npos) {
      const char* first = token.data() + eq + 1;
      const char* last = token.data() + token.size();
      auto [end, ec] = std::from_chars(first, last, value);
      // The number must fill the rest of the token, so "delay=" and "delay=5x" are both refused.
      if (ec != std::errc() || end != last || first == last || value < 0 || value > 1'000'000'000'000LL) {
        return std::nullopt;
      }
    }
    bool hasValue = eq != std::string::npos;
    // Each knob insists on having a value or having none, so "chunked=1" is refused. When a knob
    // is repeated, the last one counts.
    if (name == "delay" && hasValue && value <= 600'000) f.delayMs = static_cast<int>(value);
    else if (name == "throttle" && hasValue && value > 0 && value <= 1'000'000) f.throttleKBps = static_cast<int>(value);
    else if (name == "stall" && hasValue) f.stallAfterBytes = value;
    else if (name == "close" && hasValue) f.closeAfterBytes = value;
    else if (name == "chunked" && !hasValue) f.chunked = true;
    else if (name == "redirect" && !hasValue) f.redirectOnce = true;
    else if (name == "notfound" && !hasValue) f.notFoundHtml = true;
    else return std::nullopt;
  }
  return f;
}

}  // namespace lumitune::localservice
