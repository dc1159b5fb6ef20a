#pragma once
#include <QPointer>
#include <filesystem>
#include <string>
#include <vector>

#include "PlayerTestSupport.h"
#include "base/FileUtil.h"
#include "engine/Sonarel.h"
#include "model/CStringDict.h"
#include "platform/ui/AlertView.h"
#include "service/ServiceRequests.h"

namespace lumitune::test {

// The player fixture with what the favourites and account tests look at: alerts, the two files, the
// service's view of an account's favourites.
class AccountTest : public PlayerTest {
 protected:
  // Alerts on screen (not closing), newest last.
  std::vector<ui::AlertView*> Alerts() const {
    std::vector<ui::AlertView*> out;
    for (ui::AlertView* a : window_->findChildren<ui::AlertView*>())
      if (!a->IsClosing()) out.push_back(a);
    return out;
  }
  std::vector<std::string> AlertTitles() const {
    std::vector<std::string> out;
    for (ui::AlertView* a : Alerts()) out.push_back(a->Title().toStdString());
    return out;
  }
  void CloseAlerts() {
    for (ui::AlertView* a : Alerts()) a->DismissWithClickedButtonIndex(0, false);
  }
  // The one alert on screen, its title and message; fails the test when there is not exactly one.
  std::pair<std::string, std::string> TakeOnlyAlert() {
    auto alerts = Alerts();
    EXPECT_EQ(alerts.size(), 1u);
    if (alerts.size() != 1) {
      CloseAlerts();
      return {};
    }
    std::pair<std::string, std::string> out{alerts[0]->Title().toStdString(), alerts[0]->Message().toStdString()};
    EXPECT_EQ(alerts[0]->NumberOfButtons(), 1);
    EXPECT_EQ(alerts[0]->ButtonTitle(0).toStdString(), "确定");
    CloseAlerts();
    return out;
  }

  std::string Documents() const { return dataDir_ + "/documents"; }
  std::string FavFile() const { return ReadFileBytes(Documents() + "/favlist.txt").value_or(""); }
  // A key of config.txt as written; nullopt when the file or the key is missing.
  std::optional<std::string> SavedSetting(const std::string& key) const {
    CStringDict config;
    (void)config.LoadFromFile(Documents() + "/config.txt");
    std::string value;
    if (!config.Get(key, value)) return std::nullopt;
    return value;
  }

  // Id and type of a song of the channel being played (the test library's first song of a channel is "yc").
  std::string SongId(int index) const {
    return *player_->Core().SongList().GetSong(static_cast<std::uint32_t>(index))->songid;
  }
  std::vector<std::string> FavIds() const {
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < player_->Core().FavList().Count(); ++i)
      out.push_back(player_->Core().FavList().GetSong(static_cast<std::uint32_t>(i))->songid.value_or("?"));
    return out;
  }

  // Stops the song from ending by itself, so that no new song's cover request takes the request slot
  // while a test waits.
  void HoldPlayback() {
    ASSERT_TRUE(RunUntil([&] { return player_->Core().Engine() && player_->Core().Engine()->isPlaying(); }, 20));
    player_->PauseButtonPressed();
  }
  // Back to the first music channel (index 1), past the start guard.
  void BackToChannelOne() {
    PassStartGuard();
    player_->Core().ChangeChannel(1);
    player_->Core().GetSongList();
    EXPECT_TRUE(WaitForSongList());
  }
  // The favourites channel "音乐盒" (index 0 of the service's list), from its first song.
  void ToFavouritesChannel() {
    PassStartGuard();
    player_->Core().ChangeChannel(0);
    player_->Core().GetSongList();
    EXPECT_TRUE(WaitForSongList());
  }

  // The service's favourites of the player's account, asked the way another device would.
  std::vector<std::string> ServiceFavourites() {
    const std::string reply = loader_->SyncHttpGet(
        SyncAddUrl(Environment().config, player_->Core().UserName(), player_->Core().EnUserName(), "", ""));
    CSongList list;
    list.ParseData(reply, false);
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < list.Count(); ++i) out.push_back(*list.GetSong(static_cast<std::uint32_t>(i))->songid);
    return out;
  }
  // Adds songs to the account from another device: the player does not hear of it.
  void AddAtService(const std::string& fcIds) {
    (void)loader_->SyncHttpGet(
        SyncAddUrl(Environment().config, player_->Core().UserName(), player_->Core().EnUserName(), "", fcIds));
  }

  // Registers a new account through the player (which then plays the favourites) and goes back to
  // channel 1 with the playback held.
  void SignUp(const std::string& user, const std::string& password) {
    PassStartGuard();
    ASSERT_TRUE(AwaitRegister(*player_, QString::fromStdString(user), QString::fromStdString(password), QString()));
    ASSERT_TRUE(player_->Core().LoggedIn());
    BackToChannelOne();
    HoldPlayback();
  }

  // Every file under the folder that holds the text.
  static std::vector<std::string> FilesHolding(const std::filesystem::path& dir, const std::string& text) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); it != std::filesystem::end(it);
         it.increment(ec)) {
      if (ec || !it->is_regular_file()) continue;
      if (ReadFileBytes(it->path().string()).value_or("").find(text) != std::string::npos)
        out.push_back(it->path().string());
    }
    return out;
  }
};

}  // namespace lumitune::test
