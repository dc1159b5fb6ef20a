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

#include "platform/ui/PlayerLayout.h"
#include "player/core/PlayerCore.h"
#include "screens/ChannellistsViewController.h"
#include "screens/LoginViewController.h"

namespace Ui {
class PlayerViewController;
}

namespace lumitune {

namespace ui {
class ActionSheet;
class ActivityIndicator;
class ImageButton;
class ImageView;
}

// The player screen over the player's core: the widgets of the interface file, the gestures, the alerts,
// the options menu, the channel chooser and the login screen. It shows what the core publishes and
// passes the user's input on to it. Main thread only.
//
// Its controls keep their public names so that tests can look at them, as the interface file would.
class PlayerViewController : public QObject, public ChannellistsViewControllerDelegate, public UILoginViewDelegate {
  Q_OBJECT
 public:
  explicit PlayerViewController(PlayerEnvironment environment, QObject* parent = nullptr);
  ~PlayerViewController() override;

  // The player behind the screen; made with the controller, started when the view loads.
  PlayerCore& Core() { return *core_; }
  const PlayerCore& Core() const { return *core_; }

  // The main view (320 x 460 in the reference design, any size in a window); its first use loads it and
  // runs the whole start-up sequence.
  QWidget* view();
  // Where the controls are for the main view's current size; the gestures read their bands from it.
  const ui::PlayerLayout& Layout() const { return m_Layout; }
  bool isViewLoaded() const { return m_View != nullptr && m_ViewLoaded; }
  // Where alerts, the options menu and modal screens appear: the window, or the view when there is none.
  void SetPresentationHost(QWidget* host) { m_Host = host; }
  // Saves what changed and sends the end-of-use log without waiting for it; playback goes on.
  void viewDidUnload();

  // The controls' actions.
  void PauseButtonPressed();
  void SkipButtonPressed();
  void VolumeSliderMoved();
  void FavButtonPressed();

  // Channels.
  void OnSelectChannel();
  void ChannellistViewControllerDidSelectChannellist(std::int32_t index) override;
  void ChannellistViewControllerDidCancel() override;

  // Effects.
  void TurnPhoto();
  QImage reflectedImage(QWidget* view, unsigned height);
  void spinButton();
  void ShowPopMsg(const QString& message);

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
  // The options menu's "定时关闭": the sleep timer's sheet.
  void ShowSleepTimerSheet();
  // Return in a text field whose listener is the controller: the field gives up the keyboard.
  bool textFieldShouldReturn(QWidget* textField);

  // The login screen's listener: each goes to the core.
  void Login(const QString& userName, const QString& password, bool prompt, Completion done) override;
  void Register(const QString& userName, const QString& password, const QString& email, Completion done) override;
  bool LoginCancel() override;
  // Presents the login screen modally with this controller as its listener (once at a time).
  void ShowLoginScreen();

  // The channel chooser and the login screen while they are shown (for tests); null otherwise.
  ChannellistsViewController* channelChooser() const { return m_Chooser; }
  LoginViewController* loginScreen() const { return m_LoginView; }

  // Controls of the screen (owned by the view).
  std::unique_ptr<Ui::PlayerViewController> ui;
  ui::ImageView* reflectionView = nullptr;
  // Over the photo while the lists are on their way.
  ui::ActivityIndicator* loadingIndicator = nullptr;

  // Gestures and prompts: the screen's own state.
  QPointF gestureStartPoint;
  QPointF m_LastTouchPoint;
  std::int32_t m_TouchArea = 0;
  bool m_NotWifiPrompt = false;
  std::int32_t m_NetworkStatus = 0;

 protected:
  // The main view's resizes lay the screen out again.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void viewDidLoad();
  // Puts every control where the layout for the view's size says, the reflection and the spinner with them.
  void LayOut();
  // What the core published, onto the widgets.
  void ShowSong();
  void ShowPhoto();
  void ShowTime();
  void ShowPaused();
  void ShowChannels();
  void ShowFavourite();
  void ShowVolume();
  void ShowBusy();
  void ShowAlert(const QString& title, const QString& message);
  static void SetButtonImages(ui::ImageButton* button, const QString& normal, const QString& highlighted);
  // A text too wide for its label ends in "…", the whole of it in the label's tooltip.
  static void SetFittedText(QLabel* label, const QString& text);
  void SetPhoto(const QImage& image);
  QWidget* Host() const;
  void DismissChooser();
  void DismissLoginScreen();

  PlayerEnvironment env_;
  std::unique_ptr<PlayerCore> core_;
  QPointer<QWidget> m_View;
  bool m_ViewLoaded = false;
  ui::PlayerLayout m_Layout = ui::PlayerLayout::For(ui::PlayerLayout::kReferenceSize);
  QWidget* m_Host = nullptr;
  QPointer<ChannellistsViewController> m_Chooser;
  QPointer<QWidget> m_ChooserScreen;
  QPointer<LoginViewController> m_LoginView;
  QPointer<QWidget> m_LoginScreen;
};

}  // namespace lumitune
