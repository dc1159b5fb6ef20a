#pragma once
#include <string>
#include <string_view>

#include "service/ServiceConfig.h"

// The request catalogue: one function per address the program sends to the service, each returning the
// whole address: "http://host/..." or, for a host setting that names https, "https://host/...".
//
// How values go in:
// - text typed by the user (user name, password, e-mail) is percent-encoded as UTF-8;
// - ids (song ids, channel ids, id lists such as "12,34,", song types, the device identifier) go in as
//   they are when URL-safe; a character that could end or split a query value ("&", "=", "#", "+",
//   "%", space, controls, non-ASCII and the characters no URL may hold) is percent-encoded, so a value
//   from the network can never add a parameter;
// - the encoded user name "d" is already escaped (HelpClient::UrlString) and goes in as it is, and so
//   do the log times, which carry "%20" for their space (HelpClient::LogTime).
namespace lumitune {

// "/radio.ashx?act=baidu&type=xml&ver=new" on the API host: the channel list.
std::string ChannelListUrl(const ServiceConfig& cfg);
// "/handlerfm.ashx?channel=ID&ver=new" on the API host: the song list of one channel.
std::string SongListUrl(const ServiceConfig& cfg, std::string_view channelId);
// Favourites added while logged in; ycid / fcid: ids of added songs, each followed by ",".
std::string SyncAddUrl(const ServiceConfig& cfg, std::string_view user, std::string_view d, std::string_view ycid,
                       std::string_view fcid);
// Favourites removed while logged in.
std::string SyncDelUrl(const ServiceConfig& cfg, std::string_view user, std::string_view d,
                       std::string_view ycdelid, std::string_view fcdelid);
// The login handler on the main site host. Holds the password: never log it.
std::string LoginUrl(const ServiceConfig& cfg, std::string_view user, std::string_view password);
// Registration on the API host. Holds the password: never log it.
std::string RegisterUrl(const ServiceConfig& cfg, std::string_view user, std::string_view pwd, std::string_view d,
                        std::string_view email);
// The play log of one song left; st / et in HelpClient::LogTime's form.
std::string PlayLogUrl(const ServiceConfig& cfg, std::string_view user, std::string_view d, std::string_view st,
                       std::string_view et, std::string_view type, std::string_view id, std::string_view did);
// The usage log of the period st .. et.
std::string UsageLogUrl(const ServiceConfig& cfg, std::string_view user, std::string_view d, std::string_view st,
                        std::string_view et);

// The two value encodings, for callers that compose addresses of their own.
std::string UserTextValue(std::string_view text);  // every byte but "A-Z a-z 0-9 - . _ ~" as %XX
std::string IdValue(std::string_view id);          // only what could end or split a value as %XX

}  // namespace lumitune
