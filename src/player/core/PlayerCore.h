#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "model/CChannelList.h"
#include "model/CSongList.h"
#include "model/CStringDict.h"
#include "model/UserFiles.h"
#include "player/core/ServiceCall.h"
#include "player/core/SleepTimer.h"
#include "service/ServiceConfig.h"
#include "service/UrlLoader.h"

namespace lumitune {

class Sonarel;
class HelpClient;

// What the player is given by the application instead of reaching for globals, so that tests can run
// it against their own service, folder, network status and clock.
struct PlayerEnvironment {
  UrlLoader* loader = nullptr;          // service requests; outlives the player
  ServiceConfig config;                 // hosts and the DES key
  std::string deviceId;                 // sent in play logs and in place of a missing user name
  std::string documentsDirectory;       // favlist.txt and config.txt live here
  // The network status of the probe host: 0 none, 1 Wi-Fi or wired, 2 mobile.
  std::function<int(const std::string& host)> networkStatus;
  // Ends the process for the menu's "退出" and the Wi-Fi warning's "否"; tests replace it.
  std::function<void(int status)> exitProcess;
  // Microseconds of a monotonic clock: the start guard reads it. Empty: the steady clock since the
  // program was loaded. Tests pass their own to step over the guard or across its wrap.
  std::function<std::uint64_t()> clock;
};

// What the favourites button does in the current channel.
enum class FavouriteAction { Add, Remove };

// What the photo shows.
enum class PhotoContent { Nothing, Placeholder, Cover };

// What a screen shows of the player, as the core last published it.
struct PlayerState {
  QString songText;    // the song label: "title - singer", "station — what it plays", or "没有歌曲"
  // While a station plays: its name, and what it says it plays now (empty until it names something).
  // Both plain one-line text, capped; empty for any other song.
  QString station, streamTitle;
  QString timeText;    // the time label: "00:00", " 0:01 / 0:04", "非MP3数据源"
  QString sourceText;  // the back of the photo: where the song comes from
  PhotoContent photo = PhotoContent::Placeholder;
  QByteArray cover;    // the cover's bytes as they came, while photo is Cover
  bool paused = true;  // the pause button offers to play (▶): no song plays or is about to
  FavouriteAction favourite = FavouriteAction::Add;
  // The channel band: the current channel between its neighbours.
  QString channelLeft, channelName, channelRight;
  double volume = 1.0;  // 0 .. 1
  // The lists are on their way, or the song waits for its data (starting, stalled, buffering): the
  // activity indicator shows over the photo.
  bool busy = false;
  // One line of our own in place of the song while the service cannot be reached; empty otherwise.
  QString status;
};

// What the player tries again while the service cannot be reached.
enum class RetryTarget { None, Song, SongList, ChannelList };

// A song the player holds instead of playing it or moving on: let go for a suspend or a lost network
// (the same song plays again), or ended under the sleep timer (the next one plays on the next play).
enum class SongHold { None, SameSong, NextSong };

// The player without its screen: the song list and its index, the engine's life and its tick, the start
// guard, the channels, the favourites and their sync, the account, the settings files and the logs.
// Main thread only. Talks to the service through the environment's UrlLoader only, without ever
// waiting for it: each request keeps its order, its time limit and its outcome, and ends in a callback.
//
// It publishes what a screen shows (State() and the signals below, delivered inside the operation that
// caused them) and takes the user's intents through its operations.
class PlayerCore : public QObject {
  Q_OBJECT
 public:
  explicit PlayerCore(PlayerEnvironment environment, QObject* parent = nullptr);
  ~PlayerCore() override;

  // The start-up: the files and settings, then the channel list, the usage log, the first channel's
  // songs and its first song, each as the one before it has answered. Once; returns at once.
  void Start();
  bool Started() const { return m_Started; }
  // Saves what changed and sends the end-of-use log without waiting for it; playback goes on.
  void SaveAndLogEnd();
  // Sends the end-of-use log and waits for its answer: for the program's end, once the window is gone.
  void LogEnd();
  void EncodeUserName();

  const PlayerState& State() const { return m_State; }

  // Playback.
  void PlayCurSong();
  void PlayNextSong();
  void PlayPrevSong();
  // Moves to a song of the active list and plays it.
  void PlaySong(std::int32_t index);
  // A server channel's song list as the service sends it: replaces the songs and plays the first.
  void PlaySongList(const std::string& document);
  void createPlayer();
  void destroyPlayer();
  void updateProgress();
  // The pause button: pause or resume the engine.
  void PlayPause();
  void SetVolume(double volume);
  // A song plays or is about to: started and not paused, and neither held nor failing to reach the
  // service. What keeps the machine from suspending.
  bool Playing() const { return m_Playing; }

  // The machine is about to suspend: the song is let go (its connection will not survive), without a
  // play log and without moving on.
  void LetSongGo();
  // The machine is back, or the network is: a song let go while it played starts again (a station at
  // once, a song from the start) as soon as the network is there, and a retry is tried at once.
  void PickUpSong();
  SongHold Hold() const { return m_Hold; }

  // The sleep timer of the options menu: its sheet's entries as they are now, and a choice among them.
  QStringList SleepTimerEntries() const { return m_SleepTimer.SheetEntries(); }
  void ChooseSleepTimerEntry(int index);
  const SleepTimer& Timer() const { return m_SleepTimer; }
  // The clock of the start guard (m_LastPlayTime): the environment's microseconds, wrapping at 32 bits.
  std::uint32_t StartGuardClock() const;

  // Channels.
  void ChangeChannel(std::int32_t index);
  void GetSongList();
  void PlayMyFavList();
  // The channel list as the service sends it; the band changes at the next ChangeChannel.
  void ReceiveChannelList(const std::string& document);
  // A channel picked in the chooser: the band shows it now, its songs come three ticks later.
  void SelectChannel(std::int32_t index);
  // The next (+1) or previous (-1) channel, as a swipe of the band or an arrow key asks.
  void StepChannel(std::int32_t step);

  // Favourites and the account.
  void FavButtonPressed();
  void AddFav();
  void DelFav();
  // Whether the service accepted a login or a registration.
  using AccountDone = std::function<void(bool accepted)>;
  // Remember the account and send its request, returning at once; done runs once the service has
  // answered (or the request failed or ran out of its time), after the failure alert or the start of
  // the favourites. While an attempt runs, a new one changes nothing: its done runs at once with false.
  void Login(const QString& userName, const QString& password, bool prompt, AccountDone done = {});
  void Register(const QString& userName, const QString& password, const QString& email, AccountDone done = {});
  // A login or registration request is on its way.
  bool AccountBusy() const { return m_AccountCall.Busy(); }
  // The login screen was closed without an account: an attempt in flight is cancelled (its done never
  // runs, its answer changes nothing), and the favourites give way to the first channel.
  void LoginCancel();
  // Ends the logged-in state and forgets the remembered user name.
  void LogOut();

  // What tests and the desktop controls read.
  const CSongList& SongList() const { return *m_SongList; }
  const CSongList& FavList() const { return *m_FavList; }
  const CSongList& ActiveList() const { return m_PlayFav ? *m_FavList : *m_SongList; }
  std::int32_t CurSongIndex() const { return m_CurSongIndex; }
  bool PlayFav() const { return m_PlayFav; }
  bool ShowErr() const { return m_ShowErr; }
  const CChannelList& ChannelList() const { return *m_ChannelList; }
  std::int32_t CurChannelIndex() const { return m_CurChannelIndex; }
  bool ChannelChangePending() const { return m_ChangeChannelTimer > 0; }
  // The engine of the current song, for reading its state; drive it through the operations above.
  std::shared_ptr<Sonarel> Engine() const { return m_Player; }
  bool LoggedIn() const { return m_LoginRet; }
  const std::string& UserName() const { return m_UserName; }
  const std::string& EnUserName() const { return m_EnUserName; }
  struct PendingIds {
    std::string addYc, addFc, delYc, delFc;
  };
  PendingIds Pending() const { return {m_FavAddidYc, m_FavAddidFc, m_FavDelidYc, m_FavDelidFc}; }
  bool FavListSynced() const { return m_FavListSync; }
  // A favourites sync request is in flight.
  bool SyncBusy() const { return m_SyncCall.Busy(); }
  // The current song's cover is on its way.
  bool CoverLoading() const { return m_CoverCall.Busy(); }
  // The service could not be reached: what is tried again, and when (the core's clock, microseconds).
  RetryTarget Retrying() const { return m_Retry; }
  std::uint64_t RetryAt() const { return m_RetryAt; }
  // The seconds between tries: 5, 10, 20, 40, then every 60.
  static int RetryDelaySeconds(int attempt);
  // A channel's song list is on its way.
  bool ListLoading() const { return m_ListCall.Busy() || m_StartupSongsWanted; }
  const CStringDict& Config() const { return *m_Config; }

 signals:
  // PlayCurSong showed a song, or "没有歌曲"; playing: a new engine was started for it.
  void songChanged(bool playing);
  // The station playing named something new: songText and streamTitle changed, the song did not.
  void songTextChanged();
  // The current song's cover arrived; the bytes as they came (possibly not an image).
  void coverArrived(const QByteArray& image);
  void photoChanged();
  void timeChanged();
  void pausedChanged();
  void channelsChanged();
  void favouriteChanged();
  void volumeChanged();
  void busyChanged();
  void statusChanged();
  // The engine of the current song changed its state.
  void engineStateChanged();
  // Playing() changed.
  void playingChanged(bool playing);
  // A one-button alert for the user ("确定").
  void alertRequested(const QString& title, const QString& message);

 private:
  friend struct PlayerCoreTestPeer;

  void playbackStateChanged();
  void streamMetadataChanged();
  // A station that cannot be reached, drops or stalls: tried again, never skipped.
  void StationFailed();
  std::int32_t LeaveCurrentSong();
  void SetTimeText(const QString& text);
  // The time line again: the song's time, and the sleep timer's when one runs.
  void ShowTimeText();
  void SetPaused(bool paused);
  void SetPhoto(PhotoContent photo, QByteArray cover = {});
  void SetFavouriteAction(FavouriteAction action);

  // The start-up's steps after the channel list.
  void FetchChannelList();
  void ChannelListArrived(bool ok, const std::string& reply);
  void FetchStartupSongs();
  void FirstSongListArrived(bool requested, bool ok, const std::string& reply);
  void SongListArrived(bool ok, const std::string& reply);
  // Failing to reach the service, and trying again.
  void SongFailed();
  void ListFailed(RetryTarget what);
  void ScheduleRetry();
  void RetryNow();
  void LeaveRetry();
  void OnRetryTimer();
  std::uint64_t NowUs() const;
  void SetBusy(bool busy);
  void UpdateBusy();
  void StopEngine();
  // Starts the current song, past the start guard.
  void StartCurSong();

  // Holding a song, the network it waits for, and the sleep timer's part of each tick.
  void HoldSong(SongHold hold, bool pickUp);
  void WatchNetwork();
  void OnNetworkWatch();
  void AwaitNetwork();
  void PlayHeldSong();
  bool NetworkThere() const;
  void SleepTimerTick();
  void SleepTimerExpired();
  void ApplyVolume();
  void UpdatePlaying();
  // Publishes Playing() once, as the scope ends, however often it changed inside (a song that turns
  // out not to play asks for no inhibition of a moment).
  class PlayingBatch {
   public:
    explicit PlayingBatch(PlayerCore& core) : core_(core) { ++core_.m_PlayingBatch; }
    ~PlayingBatch() {
      if (--core_.m_PlayingBatch == 0) core_.UpdatePlaying();
    }
    PlayingBatch(const PlayingBatch&) = delete;
    PlayingBatch& operator=(const PlayingBatch&) = delete;

   private:
    PlayerCore& core_;
  };

  // The account and the favourites' sync.
  void RememberAccount(const QString& userName, const QString& password);
  bool BeginAccountAttempt(const AccountDone& done);
  // The reply rules; answered: false for a failed request, whose error document is no answer.
  bool LoginAnswered(bool answered, const std::string& reply, const std::string& address, const QString& password,
                     bool prompt);
  bool RegisterAnswered(bool answered, const std::string& reply, const std::string& address, const QString& password);
  void StartFavouritesAfterLogin();
  // Sends the pending changes, one request at a time, in the order that lets the last reply stand for
  // the service's list; stops at the first failure, keeping what was not sent for the next change.
  void SyncFavourites();
  // A sync reply: false when it is no song list (nothing changed); apply: it stands for the service's list.
  [[nodiscard]] bool RemovalSynced(const std::string& reply, bool apply);
  [[nodiscard]] bool AdditionSynced(const std::string& reply, bool apply);
  void SyncEnded();
  // Both user files in one crash-safe save; false (logged) when it failed.
  bool SavePendingIds();
  bool SaveUserFiles();

  PlayerEnvironment env_;
  PlayerState m_State;
  bool m_Started = false;

  // Playback.
  std::shared_ptr<Sonarel> m_Player;
  std::unique_ptr<QTimer> progressUpdateTimer;
  std::unique_ptr<CSongList> m_SongList;
  std::unique_ptr<CSongList> m_FavList;
  std::int32_t m_CurSongIndex = 0;
  bool m_PlayFav = false;
  bool m_ShowErr = false;
  std::uint32_t m_LastPlayTime = 0;
  bool m_HasPlayed = false;  // no start yet: the guard has nothing to compare with
  std::time_t m_PlayStartTime = 0;
  QString m_CurSongMsg;
  std::uint64_t m_PlayerObserver = 0;
  std::uint64_t m_MetadataObserver = 0;
  bool m_StationPlaying = false;  // the current engine was started for a station
  QString m_TimeText;  // the song's part of the time line

  // Channels.
  std::unique_ptr<CChannelList> m_ChannelList;
  std::int32_t m_CurChannelIndex = 0;
  std::int32_t m_ChangeChannelTimer = 0;

  // Files and settings.
  std::string m_DocumentsDirectory;
  std::unique_ptr<UserFiles> m_Files;
  std::unique_ptr<CStringDict> m_Config;

  // Account and favourites synchronisation.
  std::string m_UserName;
  std::string m_EnUserName;
  bool m_LoginRet = false;
  std::string m_FavAddidYc, m_FavAddidFc, m_FavDelidYc, m_FavDelidFc;
  bool m_FavListSync = false;
  // The lists as the request in flight carries them: they leave the pending lists once the service has
  // answered with its song list.
  std::string m_SentAddidYc, m_SentAddidFc, m_SentDelidYc, m_SentDelidFc;
  // The last change was a removal: its reply, sent last, replaces the favourites.
  bool m_RemovalLast = false;
  // A change of that kind was made since its last reply: it is sent even with no ids, as ever.
  bool m_RemovalToSend = false, m_AdditionToSend = false;
  // The favourites play and a removal's sync decides what plays next.
  bool m_PlayAfterSync = false;

  // Requests and logging. Each kind has its own call, so a cover never cancels a sync.
  ServiceCall m_ChannelCall;
  ServiceCall m_LogCall;
  ServiceCall m_ListCall;
  ServiceCall m_CoverCall;
  ServiceCall m_SyncCall;
  ServiceCall m_AccountCall;  // login and registration: uncached, as their addresses hold the password
  ServiceCall m_EndLogCall;   // the usage log of a view unload
  bool m_StartupSongsWanted = false;  // no channel was chosen since the start-up began
  bool m_UsageLogSent = false;
  bool m_ListBusy = false;
  bool m_EngineStopped = false;

  // Reaching the service: songs that ended without a sample in a row, and the retry state.
  bool m_SongPlayed = false;   // the current engine played a sample
  bool m_SongFailed = false;   // the current song could not be reached; the tick leaves it alone
  std::int32_t m_FailuresInRow = 0;
  RetryTarget m_Retry = RetryTarget::None;
  std::int32_t m_RetryAttempt = 0;
  std::uint64_t m_RetryAt = 0;
  QTimer m_RetryTimer;
  std::unique_ptr<HelpClient> m_HelpClient;

  // Playing on with the screen off: the published fact, a held song and the network it waits for.
  bool m_Playing = false;
  int m_PlayingBatch = 0;  // inside an operation that may change it more than once: published at its end
  SongHold m_Hold = SongHold::None;
  bool m_PickUpWhenOnline = false;  // the held song plays again once the network is there
  bool m_HoldNextStart = false;     // the sleep timer ran out with a list on its way: hold its first song
  QTimer m_NetworkWatch;
  SleepTimer m_SleepTimer;
};

}  // namespace lumitune
