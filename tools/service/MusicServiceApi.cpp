// MusicService: the radio interface — channel and song lists, accounts and favourites.
#include <httplib.h>

#include "tools/service/AccountStore.h"
#include "tools/service/MusicLibrary.h"
#include "tools/service/MusicServiceReply.h"
#include "tools/service/ServiceDatabase.h"
#include "tools/service/ServiceText.h"
#include "tools/service/UserNameCode.h"

namespace lumitune::localservice {
namespace {

constexpr const char* kXmlType = "text/xml; charset=utf-8";

std::vector<std::string> SplitIds(const std::string& list) {
  std::vector<std::string> ids;
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t comma = list.find(',', at);
    std::string id = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (!id.empty()) ids.push_back(id);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return ids;
}

}  // namespace

ServiceReply MusicService::ChannelList(const httplib::Request&) {
  library_->RescanIfChanged();
  std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<channellist>\n";
  doc += std::string("<channel id=\"") + kFavouritesChannelId + "\" name=\"" + kFavouritesChannelName + "\" />\n";
  for (const LibraryChannel& c : library_->Channels()) {
    doc += "<channel id=\"" + XmlAttribute(c.id) + "\" name=\"" + XmlAttribute(c.name) + "\" />\n";
  }
  doc += "</channellist>\n";
  return TextReply(200, std::move(doc), kXmlType);
}

std::string MusicService::SongListDocument(const std::string& name, const std::vector<std::string>& songIds,
                                           const std::string& base) const {
  std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<playlist version=\"2.0\" name=\"" +
                    XmlAttribute(name) + "\">\n";
  for (const std::string& id : songIds) {
    std::optional<LibrarySong> s = library_->Song(id);
    if (!s) continue;  // a favourite whose file has gone
    // Ids only in the addresses: the player lower-cases the whole stream address before it plays it.
    // A station is not relayed: the player opens its address, and its origin is the station's name.
    const bool station = s->type == "st";
    std::string audio = station ? s->stationUrl : base + "/audio/" + s->id + ".mp3";
    std::string origin = station ? s->title : audio;
    doc += "<music id=\"" + XmlAttribute(s->id) + "\" name=\"" + XmlAttribute(s->title) + "\" userName=\"" +
           XmlAttribute(s->artist) + "\" addres=\"" + XmlAttribute(origin) + "\" userPhoto=\"" +
           XmlAttribute(base + "/cover/" + s->id) + "\" url=\"" + XmlAttribute(audio) + "\" type=\"" +
           XmlAttribute(s->type) + "\" />\n";
  }
  return doc + "</playlist>\n";
}

ServiceReply MusicService::SongList(const httplib::Request& req) {
  if (!req.has_param("channel")) return TextReply(400, "bad request: no channel\n");
  const std::string channel = req.get_param_value("channel");
  library_->RescanIfChanged();
  std::string name;
  std::vector<std::string> ids;
  if (std::optional<LibraryChannel> c = library_->Channel(channel)) {
    name = std::move(c->name);
    ids = std::move(c->songIds);
  }
  // An unknown channel (the favourites channel too: the player plays that one itself) has no songs.
  return TextReply(200, SongListDocument(name, ids, BaseUrlFor(req)), kXmlType);
}

ServiceReply MusicService::Sync(const httplib::Request& req, RecordedRequest& record) {
  const std::string user = req.get_param_value("username"), d = req.get_param_value("d");
  if (user.empty() || d.empty()) return TextReply(400, "bad request: username and d are needed\n");
  record.outcome = "failure";
  if (!EncodedUserNameMatches(d, user, options_.desKey)) return TextReply(403, "forbidden: d does not match\n");
  if (!accounts_->Exists(user)) return TextReply(403, "forbidden: no such user\n");
  std::vector<std::string> add = SplitIds(req.get_param_value("ycid"));
  for (std::string& id : SplitIds(req.get_param_value("fcid"))) add.push_back(std::move(id));
  std::vector<std::string> remove = SplitIds(req.get_param_value("ycdelid"));
  for (std::string& id : SplitIds(req.get_param_value("fcdelid"))) remove.push_back(std::move(id));
  std::optional<std::vector<std::string>> favourites = accounts_->UpdateFavourites(user, add, remove);
  // Not a song list: the player must not take a failure for an empty list of favourites.
  if (!favourites) return TextReply(500, "error: the favourites could not be saved\n");
  record.outcome = "success";
  return TextReply(200, SongListDocument(kFavouritesChannelName, *favourites, BaseUrlFor(req)), kXmlType);
}

// The player counts a registration as accepted when the reply holds a "1" anywhere, and a login when it
// holds "success": no failure text may contain either.
ServiceReply MusicService::Register(const httplib::Request& req, RecordedRequest& record) {
  const std::string user = req.get_param_value("username");
  record.outcome = "failure";
  const std::string password = req.get_param_value("pwd"), d = req.get_param_value("d");
  if (user.empty() || password.empty() || d.empty()) {
    return TextReply(400, "bad request: username, pwd and d are needed\n");
  }
  if (!EncodedUserNameMatches(d, user, options_.desKey)) return TextReply(200, "注册失败：校验不符");
  switch (accounts_->Register(user, password)) {
    case AccountStore::RegisterResult::Registered:
      record.outcome = "success";
      return TextReply(200, "1");
    case AccountStore::RegisterResult::Exists:
      return TextReply(200, "注册失败：用户名已存在");
    case AccountStore::RegisterResult::NotSaved:
      return TextReply(500, "注册失败：账户未能保存");
    case AccountStore::RegisterResult::Invalid:
      break;
  }
  return TextReply(200, "注册失败：用户名或密码无效");
}

ServiceReply MusicService::Login(const httplib::Request& req, RecordedRequest& record) {
  const std::string command = req.get_param_value("command"), user = req.get_param_value("username");
  if (command != "Login") return TextReply(400, "bad request: unknown command\n");
  record.outcome = "failure";
  if (user.empty() || !req.has_param("password")) {
    return TextReply(400, "bad request: username and password are needed\n");
  }
  if (!accounts_->Login(user, req.get_param_value("password"))) return TextReply(200, "fail: wrong user name or password");
  record.outcome = "success";
  return TextReply(200, "success");
}

// The play and usage logs become the listening history. Their senders ignore the reply; only a log whose
// d is the encoding of its user name is recorded, so nobody writes into another user's history.
namespace {

std::optional<std::string> LogSender(const httplib::Request& req, const std::string& desKey) {
  const std::string user = req.get_param_value("username");
  if (user.empty() || user.size() > 1024 || !EncodedUserNameMatches(req.get_param_value("d"), user, desKey)) {
    return std::nullopt;
  }
  return user;
}

// At most this much of a field from a log goes into the history.
std::string Field(const httplib::Request& req, const char* key) {
  std::string v = SanitizeUtf8(req.get_param_value(key));
  if (v.size() > 256) v.resize(256);
  return SanitizeUtf8(v);
}

}  // namespace

void MusicService::NoteSongStarted(const httplib::Request& req, const std::string& songId) {
  std::lock_guard<std::mutex> lock(songByPeerMutex_);
  if (songByPeer_.size() >= 4096 && !songByPeer_.count(req.remote_addr)) songByPeer_.clear();
  songByPeer_[req.remote_addr] = songId;
}

ServiceReply MusicService::PlayLog(const httplib::Request& req, RecordedRequest& record) {
  std::optional<std::string> user = LogSender(req, options_.desKey);
  record.outcome = "failure";
  if (!user) return TextReply(403, "forbidden: d does not match\n");
  ServiceDatabase::Play play;
  play.received = UtcTimestamp();
  play.user = *user;
  play.device = Field(req, "did");
  play.songId = Field(req, "id");
  play.type = Field(req, "type");
  play.started = Field(req, "st");
  play.ended = Field(req, "et");
  std::optional<LibrarySong> song = library_->Song(play.songId);
  if (!song) {
    // The player sends "0" for the song it leaves: that is the song this address was last sent.
    std::lock_guard<std::mutex> lock(songByPeerMutex_);
    auto it = songByPeer_.find(req.remote_addr);
    if (it != songByPeer_.end()) song = library_->Song(it->second);
  }
  if (song) {
    play.songId = song->id;
    play.title = song->title;
    play.artist = song->artist;
  }
  if (!db_->AddPlay(play)) return TextReply(500, "error: not recorded\n");
  record.outcome = "success";
  return TextReply(200, "ok\n");
}

ServiceReply MusicService::UsageLog(const httplib::Request& req, RecordedRequest& record) {
  std::optional<std::string> user = LogSender(req, options_.desKey);
  record.outcome = "failure";
  if (!user) return TextReply(403, "forbidden: d does not match\n");
  if (!db_->AddUsage(*user, Field(req, "st"), Field(req, "et"), UtcTimestamp())) {
    return TextReply(500, "error: not recorded\n");
  }
  record.outcome = "success";
  return TextReply(200, "ok\n");
}

}  // namespace lumitune::localservice
