#pragma once
#include <QImage>
#include <QLabel>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "model/CChannelList.h"
#include "model/CSongList.h"
#include "model/CStringDict.h"
#include "screens/ChannellistsViewController.h"
#include "screens/LoginViewController.h"
#include "service/ServiceConfig.h"
#include "service/UrlLoader.h"

namespace Ui {
class PlayerViewController;
}

namespace lumitune {

class Sonarel;
class HelpClient;
class RequestSlot;
namespace ui {
class ActionSheet;
class ImageButton;
class ImageView;
}

// What the controller is given by the application instead of reaching for globals, so that tests can
// run it against their own service, folder and network status.
struct PlayerEnvironment {
  UrlLoader* loader = nullptr;          // service requests; outlives the controller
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

// The player screen and the owner of everything the player does: the engine and its tick, the song and
// channel lists, the settings, the logging client and the account fields. Main thread only.
//
// Its fields and controls keep their public names so that tests and the application can look at them,
// as the interface file would.
class PlayerViewController : public QObject, public ChannellistsViewControllerDelegate, public UILoginViewDelegate {
  Q_OBJECT
 public:
  explicit PlayerViewController(PlayerEnvironment environment, QObject* parent = nullptr);
  ~PlayerViewController() override;

  // The main view (320 x 460); its first use loads it and runs the whole start-up sequence.
  QWidget* view();
  bool isViewLoaded() const { return m_View != nullptr && m_ViewLoaded; }
  // Where alerts, the options menu and modal screens appear: the window, or the view when there is none.
  void SetPresentationHost(QWidget* host) { m_Host = host; }
  // Saves what changed and sends the end-of-use log; playback goes on.
  void viewDidUnload();

  // Playback.
  void PlayCurSong();
  void PlayNextSong();
  void PlayPrevSong();
  void createPlayer();
  void destroyPlayer();
  void updateProgress();
  void playbackStateChanged();
  void setFavButtonImage(const QString& image);
  void PauseButtonPressed();
  void SkipButtonPressed();
  void VolumeSliderMoved();
  // The clock of the start guard (m_LastPlayTime): the environment's microseconds, wrapping at 32 bits.
  std::uint32_t StartGuardClock() const;

  // Channels.
  void ChangeChannel(std::int32_t index);
  void GetSongList();
  void PlayMyFavList();
  void OnSelectChannel();
  void ChannellistViewControllerDidSelectChannellist(std::int32_t index) override;
  void ChannellistViewControllerDidCancel() override;

  // Effects.
  void TurnPhoto();
  QImage reflectedImage(QWidget* view, unsigned height);
  void spinButton();
  void ShowPopMsg(const QString& message);

  // Requests.
  std::string SyncHttpGet(const std::string& address);
  bool StartHttpGet(const std::string& address, std::int32_t operate);

  // Network prompt and options.
  void PromptNet();
  void AlertButtonClicked(int buttonIndex);

  // Gestures and the options menu: the main view's touches (positions in its points), the menu and
  // the handler of its answer.
  void touchesBegan(QPointF point);
  void touchesMoved(QPointF point);
  void touchesEnded(QPointF point);
  void OnOptionButtonPressed();
  void actionSheetDidDismiss(ui::ActionSheet* sheet, int buttonIndex);
  // Return in a text field whose listener is the controller: the field gives up the keyboard.
  bool textFieldShouldReturn(QWidget* textField);

  // Account.
  void EncodeUserName();
  void LogEnd();

  // The channel chooser while it is shown (for tests); null otherwise.
  ChannellistsViewController* channelChooser() const { return m_Chooser; }

  // Controls of the screen (owned by the view).
  std::unique_ptr<Ui::PlayerViewController> ui;
  ui::ImageView* reflectionView = nullptr;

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

  // Channels.
  std::unique_ptr<CChannelList> m_ChannelList;
  std::int32_t m_CurChannelIndex = 0;
  std::int32_t m_ChangeChannelTimer = 0;

  // Files and settings.
  std::string m_DocumentsDirectory;
  std::string m_FavlistFile;
  std::string m_ConfigFile;
  std::unique_ptr<CStringDict> m_Config;

  // Account and favourites synchronisation.
  std::string m_UserName;
  std::string m_EnUserName;
  bool m_LoginRet = false;
  std::string m_FavAddidYc, m_FavAddidFc, m_FavDelidYc, m_FavDelidFc;
  bool m_FavListSync = false;

  // Requests and logging.
  std::unique_ptr<RequestSlot> connection;
  std::string m_ReceiveData;
  std::int32_t m_LastOperate = 0;
  std::unique_ptr<HelpClient> m_HelpClient;

  // Gestures and prompts.
  QPointF gestureStartPoint;
  QPointF m_LastTouchPoint;
  std::int32_t m_TouchArea = 0;
  bool m_NotWifiPrompt = false;
  std::int32_t m_NetworkStatus = 0;

  // --- Desktop controls (MPRIS, media keys): what the player tells the desktop. ---
 signals:
  // PlayCurSong showed a song, or "没有歌曲"; playing: a new engine was started for it.
  void songChanged(bool playing);
  // The current song's cover arrived and shows; the bytes as they came.
  void coverArrived(const QByteArray& image);
  // --- End of desktop controls. ---

 private:
  void viewDidLoad();
  void SetPauseButtonImages(bool paused);
  std::int32_t LeaveCurrentSong();
  void SetFavButtonImages(const char* normal, const char* highlighted);
  static void SetButtonImages(ui::ImageButton* button, const QString& normal, const QString& highlighted);
  // A text too wide for its label ends in "…", the whole of it in the label's tooltip.
  static void SetFittedText(QLabel* label, const QString& text);
  void SetPhoto(const QImage& image);
  void ReceiveResponse();
  void ReceiveData(std::string_view bytes);
  void FinishLoading();
  QWidget* Host() const;
  const CSongList& ActiveList() const { return m_PlayFav ? *m_FavList : *m_SongList; }

  PlayerEnvironment env_;
  QPointer<QWidget> m_View;
  bool m_ViewLoaded = false;
  QWidget* m_Host = nullptr;
  std::uint64_t m_PlayerObserver = 0;
  void DismissChooser();
  QPointer<ChannellistsViewController> m_Chooser;
  QPointer<QWidget> m_ChooserScreen;

  // Favourites, the account and the login screen.
 public:
  void FavButtonPressed();
  void AddFav();
  void DelFav();
  bool Login(const QString& userName, const QString& password, bool prompt) override;
  bool Register(const QString& userName, const QString& password, const QString& email) override;
  bool LoginCancel() override;
  // Presents the login screen modally with this controller as its listener (once at a time).
  void ShowLoginScreen();
  // Ends the logged-in state of this run; nothing else changes.
  void LogOut();
  // The login screen while it is shown (for tests); null otherwise.
  LoginViewController* loginScreen() const { return m_LoginView; }

 private:
  // The remembered user name as config.txt holds it, and back.
  static std::string UserNameSetting(std::string_view name);
  static std::string UserNameFromSetting(std::string_view value);
  // Both steps that every attempt takes before its request: the remembered name and the password.
  void RememberAccount(const QString& userName, const QString& password);
  // Sends the pending changes of the other kind first; false when that failed, so nothing more is sent.
  bool SendPendingAdditionsNow();
  bool SendPendingRemovalsNow();
  void SavePendingIds();
  // The reply to the addition request of operate code 1.
  void FinishFavouritesSync();
  void DismissLoginScreen();
  QPointer<LoginViewController> m_LoginView;
  QPointer<QWidget> m_LoginScreen;
  // The addition lists as the request in flight carries them: they leave the pending lists once the
  // service has answered with its song list.
  std::string m_SentAddidYc, m_SentAddidFc;
};

}  // namespace lumitune
