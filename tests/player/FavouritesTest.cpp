// The favourites button against lumitune-service: adding and removing, the ids of changes not yet sent
// and how they survive a restart, and the sync requests made while logged in.
#include "AccountTestSupport.h"
#include "platform/ui/ImageButton.h"
#include "service/RequestSlot.h"
#include "ui_PlayerViewController.h"

namespace lumitune::test {
namespace {

using Ids = std::vector<std::string>;
using Alert = std::pair<std::string, std::string>;

constexpr char kPassword[] = "fav-Pw-canary-31";
// "=" and "%" have a meaning in config.txt: the remembered name must still read back whole.
constexpr char kRestartUser[] = "restart=user 林 100%";

class Favourites : public AccountTest {
 protected:
  // Copies songs of the channel into the favourites as an earlier run would have left them: saved and
  // not pending.
  void KeepAsFavourites(const std::vector<int>& songs) {
    for (int i : songs) {
      const CSong& s = *player_->Core().SongList().GetSong(static_cast<std::uint32_t>(i));
      (void)PlayerCoreTestPeer::Favourites(player_->Core()).AddSong(s.songid, s.name, s.username, s.addres, s.cacheurl, s.photourl, s.type);
    }
    (void)PlayerCoreTestPeer::Favourites(player_->Core()).SaveToFile(Documents() + "/favlist.txt");
  }
  void AddSongAt(int index) {
    PlayerCoreTestPeer::SetCurSongIndex(player_->Core(), index);
    player_->Core().AddFav();
    CloseAlerts();
  }
  void RemoveSongAt(int index) {
    PlayerCoreTestPeer::SetCurSongIndex(player_->Core(), index);
    PassStartGuard();
    player_->Core().DelFav();
    CloseAlerts();
    // While logged in, what plays next waits for the sync's reply.
    EXPECT_TRUE(WaitForSyncReply());
  }
  // The sync requests the service has seen so far.
  std::vector<localservice::RecordedRequest> Syncs() const { return Requests("/radio.ashx", "sync"); }
  bool WaitForSyncReply() {
    return RunUntil([&] { return !player_->Core().SyncBusy(); }, 10);
  }
  static Ids SongIdsIn(const std::string& document) {
    CSongList list;
    list.ParseData(document, false);
    Ids out;
    for (std::int32_t i = 0; i < list.Count(); ++i) out.push_back(*list.GetSong(static_cast<std::uint32_t>(i))->songid);
    return out;
  }
};

TEST_F(Favourites, AddingOnAPublicChannelWritesTheFileAndRecordsTheIdByType) {
  PlayerViewController* p = StartPlayer();
  HoldPlayback();
  const std::string a = SongId(0), b = SongId(1);
  ASSERT_EQ(p->Core().SongList().GetSong(0)->type, "yc");
  ASSERT_EQ(p->Core().SongList().GetSong(1)->type, "fc");

  PlayerCoreTestPeer::SetCurSongIndex(p->Core(), 0);
  p->ui->FavButton->click();
  EXPECT_EQ(TakeOnlyAlert(), (Alert{"添加收藏成功", ""}));
  EXPECT_EQ(FavIds(), Ids{a});
  EXPECT_EQ(SongIdsIn(FavFile()), Ids{a});
  EXPECT_EQ(*p->Core().FavList().GetSong(0), *p->Core().SongList().GetSong(0));

  // The same song twice: two equal entries and its id twice.
  AddSongAt(1);
  AddSongAt(1);
  EXPECT_EQ(FavIds(), (Ids{a, b, b}));
  EXPECT_EQ(SongIdsIn(FavFile()), (Ids{a, b, b}));
  EXPECT_EQ(p->Core().Pending().addYc, a + ",");
  EXPECT_EQ(p->Core().Pending().addFc, b + "," + b + ",");
  EXPECT_EQ(SavedSetting("favaddidyc"), a + ",");
  EXPECT_EQ(SavedSetting("favaddidfc"), b + "," + b + ",");

  // A song without a type counts as "fc".
  PassStartGuard();
  p->Core().PlaySongList("<playlist><music id=\"77\" name=\"无类型\" addres=\"http://h.example/x.mp3\" /></playlist>");
  AddSongAt(0);
  EXPECT_EQ(p->Core().Pending().addFc, b + "," + b + ",77,");
  EXPECT_EQ(p->Core().Pending().addYc, a + ",");
  EXPECT_EQ(Syncs().size(), 0u) << "not logged in: nothing is sent";
}

TEST_F(Favourites, RefusalsAndInvalidIndicesChangeNothing) {
  PlayerViewController* p = StartPlayer();
  HoldPlayback();
  enum Op { Add, Del, Press };
  struct Case {
    const char* what;
    bool playFav;
    int favourites;  // songs in the favourites before
    int index;
    Op op;
    std::string alert;  // empty: none
    int favouritesAfter;
  };
  const Case cases[] = {
      {"one below the limit", false, 99, 0, Add, "添加收藏成功", 100},
      {"full at 100", false, 100, 0, Add, "最多只能收藏100首歌曲", 100},
      {"adding while the favourites play", true, 3, 0, Add, "已经是私人电台不用收藏", 3},
      {"removing on a public channel", false, 3, 0, Del, "公共电台不能删除收藏", 3},
      {"past the channel's songs", false, 3, 3, Press, "", 3},
      {"before the channel's songs", false, 3, -1, Press, "", 3},
      {"past the favourites", true, 3, 3, Press, "", 3},
      {"empty favourites", true, 0, 0, Press, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerCoreTestPeer::Favourites(p->Core()).Clear();
    for (int i = 0; i < c.favourites; ++i)
      (void)PlayerCoreTestPeer::Favourites(p->Core()).AddSong("f" + std::to_string(i), "歌", "歌手", std::nullopt, std::nullopt, std::nullopt, "fc");
    PlayerCoreTestPeer::ClearPending(p->Core());
    PlayerCoreTestPeer::SetPlayFav(p->Core(), c.playFav);
    PlayerCoreTestPeer::SetCurSongIndex(p->Core(), c.index);
    PassStartGuard();
    if (c.op == Add) p->Core().AddFav();
    if (c.op == Del) p->Core().DelFav();
    if (c.op == Press) p->FavButtonPressed();
    EXPECT_EQ(p->Core().FavList().Count(), c.favouritesAfter);
    EXPECT_EQ(AlertTitles(), c.alert.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.alert});
    const bool added = c.favouritesAfter > c.favourites;
    EXPECT_EQ(p->Core().Pending().addYc, added ? SongId(0) + "," : "");
    EXPECT_TRUE(p->Core().Pending().delYc.empty() && p->Core().Pending().delFc.empty());
    CloseAlerts();
  }
  PlayerCoreTestPeer::SetPlayFav(p->Core(), false);
}

TEST_F(Favourites, RemovingPlaysTheNextSongWritesTheFileAndTheLastLeavesNothing) {
  PlayerViewController* p = StartPlayer();
  HoldPlayback();
  const std::string a = SongId(0), b = SongId(1), c = SongId(2);
  const std::string cUrl = *p->Core().SongList().GetSong(2)->cacheurl;
  KeepAsFavourites({0, 1, 2});
  ToFavouritesChannel();
  ASSERT_TRUE(p->Core().PlayFav());
  EXPECT_EQ(p->ui->FavButton->ImageName(ui::ImageButton::Normal), "app_del.png");
  HoldPlayback();

  // The song after the removed one takes its place and plays.
  PlayerCoreTestPeer::SetCurSongIndex(p->Core(), 1);
  PassStartGuard();
  p->ui->FavButton->click();
  EXPECT_EQ(TakeOnlyAlert(), (Alert{"删除收藏成功", ""}));
  EXPECT_EQ(FavIds(), (Ids{a, c}));
  EXPECT_EQ(SongIdsIn(FavFile()), (Ids{a, c})) << "a removal is written at once";
  EXPECT_EQ(p->ui->SongLabel->text().toStdString(), "歌3 - 歌手1");
  ASSERT_TRUE(p->Core().Engine());
  EXPECT_EQ(p->Core().Engine()->url(), cUrl);
  EXPECT_EQ(p->Core().Pending().delFc, b + ",");
  EXPECT_EQ(SavedSetting("favdelidfc"), b + ",");

  // The last song: nothing stands at the index any more, so nothing plays.
  RemoveSongAt(1);
  EXPECT_EQ(FavIds(), Ids{a});
  EXPECT_TRUE(RunUntil([&] { return !p->Core().Engine()->isPlaying(); }, 5));
  // The only song: the favourites are empty and say so.
  RemoveSongAt(0);
  EXPECT_EQ(FavIds(), Ids{});
  EXPECT_EQ(SongIdsIn(FavFile()), Ids{});
  EXPECT_EQ(p->ui->SongLabel->text().toStdString(), "没有歌曲");
  EXPECT_EQ(p->Core().Pending().delYc, a + ",");
  EXPECT_EQ(p->Core().Pending().delFc, b + "," + c + ",");
  EXPECT_EQ(SavedSetting("favdelidyc"), a + ",");
  EXPECT_EQ(SavedSetting("favdelidfc"), b + "," + c + ",");
}

// The pending lists hold what the service has still to do: a song added and removed again while
// logged out is nothing to send, and so is one removed and added again.
TEST_F(Favourites, ChangesThatUndoEachOtherLeaveNothingPending) {
  PlayerViewController* p = StartPlayer();
  HoldPlayback();
  const std::string b = SongId(1);
  KeepAsFavourites({1});  // b, known to the service from an earlier run
  AddSongAt(0);           // a, then removed again
  ToFavouritesChannel();
  HoldPlayback();
  RemoveSongAt(1);
  EXPECT_TRUE(p->Core().Pending().addYc.empty() && p->Core().Pending().delYc.empty());
  RemoveSongAt(0);  // b, then added again
  EXPECT_EQ(p->Core().Pending().delFc, b + ",");
  BackToChannelOne();
  HoldPlayback();
  AddSongAt(1);
  EXPECT_EQ(FavIds(), Ids{b});
  EXPECT_TRUE(p->Core().Pending().addFc.empty() && p->Core().Pending().delFc.empty());
  EXPECT_EQ(SavedSetting("favdelidfc"), "");
}

TEST_F(Favourites, LoggedOutChangesSurviveARestartAndGoWithTheNextLoggedInChange) {
  PlayerViewController* p = StartPlayer();
  HoldPlayback();
  const std::string a = SongId(0), b = SongId(1), c = SongId(2);
  SignUp(kRestartUser, kPassword);
  AddSongAt(0);
  ASSERT_TRUE(WaitForSyncReply());
  ASSERT_EQ(ServiceFavourites(), Ids{a});
  ASSERT_TRUE(p->Core().Pending().addYc.empty());
  const std::size_t syncsBefore = Syncs().size();

  // Logged out: a removal and two additions, kept for later.
  p->Core().LogOut();
  EXPECT_FALSE(p->Core().LoggedIn());
  EXPECT_EQ(p->Core().UserName(), "") << "logging out forgets the name; the changes stay pending";
  ToFavouritesChannel();
  HoldPlayback();
  RemoveSongAt(0);
  BackToChannelOne();
  HoldPlayback();
  AddSongAt(1);
  AddSongAt(2);
  EXPECT_EQ(Syncs().size(), syncsBefore);

  // A second controller on the same documents folder, as after quitting and starting again.
  player_.reset();
  window_.reset();
  p = StartPlayer();
  EXPECT_FALSE(p->Core().LoggedIn());
  EXPECT_EQ(p->Core().UserName(), "");
  EXPECT_EQ(Requests("/radio.ashx", "log").back().query.at("username"), Environment().deviceId);
  EXPECT_EQ(p->Core().Pending().delYc, a + ",");
  EXPECT_EQ(p->Core().Pending().addFc, b + "," + c + ",");
  EXPECT_TRUE(p->Core().Pending().addYc.empty() && p->Core().Pending().delFc.empty());
  EXPECT_EQ(FavIds(), (Ids{b, c}));
  HoldPlayback();

  // Logging in sends nothing by itself; the next change sends all that is pending.
  PassStartGuard();
  ASSERT_TRUE(AwaitLogin(*p, kRestartUser, kPassword, true));
  EXPECT_EQ(Syncs().size(), syncsBefore);
  BackToChannelOne();
  HoldPlayback();
  AddSongAt(2);
  ASSERT_TRUE(WaitForSyncReply());
  const auto syncs = Syncs();
  ASSERT_EQ(syncs.size(), syncsBefore + 2);
  const auto& removal = syncs[syncsBefore].query;
  const auto& addition = syncs[syncsBefore + 1].query;
  EXPECT_EQ(removal.at("ycdelid"), a + ",");
  EXPECT_EQ(removal.at("fcdelid"), "");
  EXPECT_EQ(addition.at("ycid"), "");
  EXPECT_EQ(addition.at("fcid"), b + "," + c + "," + c + ",");
  EXPECT_EQ(ServiceFavourites(), (Ids{b, c}));
  EXPECT_EQ(FavIds(), (Ids{b, c, c}));
  for (const char* key : {"favaddidyc", "favaddidfc", "favdelidyc", "favdelidfc"}) EXPECT_EQ(SavedSetting(key), "") << key;
}

TEST_F(Favourites, LoggedInAdditionAddsWhatTheServiceListsOnceAndAFailedOneAddsNothing) {
  PlayerViewController* p = StartPlayer();
  HoldPlayback();
  const std::string a = SongId(0), b = SongId(1), c = SongId(2);
  SignUp("merge-user", kPassword);
  AddAtService(c + ",");  // from another device

  // The service refuses (its reply is no song list): the song stays added here and its id pending.
  PlayerCoreTestPeer::SetEnUserName(p->Core(), "not-the-encoding");
  AddSongAt(0);
  ASSERT_TRUE(WaitForSyncReply());
  EXPECT_EQ(Syncs().back().status, 403);
  EXPECT_EQ(FavIds(), Ids{a});
  EXPECT_EQ(p->Core().Pending().addYc, a + ",");
  EXPECT_EQ(SavedSetting("favaddidyc"), a + ",");
  EXPECT_FALSE(p->Core().FavListSynced());

  // The next addition sends both; the reply brings the other device's song, and none twice.
  p->Core().EncodeUserName();
  AddSongAt(1);
  ASSERT_TRUE(WaitForSyncReply());
  EXPECT_EQ(Syncs().back().query.at("ycid"), a + ",");
  EXPECT_EQ(Syncs().back().query.at("fcid"), b + ",");
  EXPECT_EQ(FavIds(), (Ids{a, b, c}));
  EXPECT_EQ(SongIdsIn(FavFile()), (Ids{a, b, c}));
  EXPECT_TRUE(p->Core().FavListSynced());
  EXPECT_TRUE(p->Core().Pending().addYc.empty() && p->Core().Pending().addFc.empty());
  EXPECT_EQ(SavedSetting("favaddidyc"), "");
  EXPECT_EQ(ServiceFavourites(), (Ids{c, a, b}));
}

TEST_F(Favourites, LoggedInRemovalIsReplacedByTheServicesList) {
  PlayerViewController* p = StartPlayer();
  HoldPlayback();
  const std::string a = SongId(0), c = SongId(2);
  SignUp("replace-user", kPassword);
  AddAtService(c + ",");
  KeepAsFavourites({0, 1});  // b was never sent to the service
  ToFavouritesChannel();
  HoldPlayback();
  RemoveSongAt(0);
  const auto syncs = Syncs();
  ASSERT_FALSE(syncs.empty());
  EXPECT_EQ(syncs.back().query.at("ycdelid"), a + ",");
  EXPECT_EQ(FavIds(), Ids{c});
  EXPECT_EQ(SongIdsIn(FavFile()), Ids{c});
  EXPECT_EQ(p->ui->SongLabel->text().toStdString(), "歌3 - 歌手1");
  EXPECT_TRUE(p->Core().Pending().delYc.empty());
  EXPECT_EQ(SavedSetting("favdelidyc"), "");
}

TEST_F(Favourites, FailedRemovalKeepsTheFavouritesAndTheIdForTheNextSend) {
  PlayerViewController* p = StartPlayer();
  HoldPlayback();
  const std::string a = SongId(0), b = SongId(1);
  SignUp("failing-user", kPassword);
  struct Case {
    const char* what;
    std::function<void()> breakIt;
  };
  const Case cases[] = {
      {"the service refuses", [&] { PlayerCoreTestPeer::SetEnUserName(p->Core(), "not-the-encoding"); }},
      {"the service is gone (error document)", [&] { service_->Stop(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p->Core().EncodeUserName();
    PlayerCoreTestPeer::Favourites(p->Core()).Clear();
    PlayerCoreTestPeer::ClearPending(p->Core());
    KeepAsFavourites({0, 1});
    PlayerCoreTestPeer::SetPlayFav(p->Core(), true);
    c.breakIt();
    RemoveSongAt(0);
    EXPECT_EQ(FavIds(), Ids{b});
    EXPECT_EQ(SongIdsIn(FavFile()), Ids{b});
    EXPECT_EQ(p->Core().Pending().delYc, a + ",");
    EXPECT_EQ(SavedSetting("favdelidyc"), a + ",");
  }
}

}  // namespace
}  // namespace lumitune::test
