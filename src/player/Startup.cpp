// Loading the player's view (its controls, then the core's start-up), unloading it, and teardown.
#include <QSlider>

#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/ImageButton.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TouchView.h"
#include "player/PlayerViewController.h"
#include "ui_PlayerViewController.h"

namespace lumitune {

PlayerViewController::PlayerViewController(PlayerEnvironment environment, QObject* parent)
    : QObject(parent), env_(environment), core_(std::make_unique<PlayerCore>(std::move(environment))) {}

PlayerViewController::~PlayerViewController() {
  // The core first: its signals reach the widgets no more.
  core_.reset();
  delete m_View.data();
}

QWidget* PlayerViewController::view() {
  if (m_View == nullptr) {
    m_View = new ui::TouchView();
    viewDidLoad();
    m_ViewLoaded = true;
  }
  return m_View;
}

QWidget* PlayerViewController::Host() const {
  if (m_Host != nullptr) return m_Host;
  return m_View->window();
}

void PlayerViewController::viewDidLoad() {
  // The interface file's controls and their actions.
  ui = std::make_unique<Ui::PlayerViewController>();
  ui->setupUi(m_View);
  connect(ui->PauseButton, &ui::ImageButton::clicked, this, &PlayerViewController::PauseButtonPressed);
  connect(ui->SkipButton, &ui::ImageButton::clicked, this, &PlayerViewController::SkipButtonPressed);
  connect(ui->ChannelSelectButton, &ui::ImageButton::clicked, this, &PlayerViewController::OnSelectChannel);
  connect(ui->FavButton, &ui::ImageButton::clicked, this, &PlayerViewController::FavButtonPressed);
  connect(ui->VolumeSlider, &QSlider::valueChanged, this, &PlayerViewController::VolumeSliderMoved);
  connect(ui->OptionButton, &ui::ImageButton::clicked, this, &PlayerViewController::OnOptionButtonPressed);
  auto* touches = static_cast<ui::TouchView*>(m_View.data());
  connect(touches, &ui::TouchView::touchBegan, this, &PlayerViewController::touchesBegan);
  connect(touches, &ui::TouchView::touchMoved, this, &PlayerViewController::touchesMoved);
  connect(touches, &ui::TouchView::touchEnded, this, &PlayerViewController::touchesEnded);

  // The reflection under the photo, from the frames of the singer view and the photo.
  const QRect singer = ui->m_SingerView->geometry();
  const float hp = static_cast<float>(ui->m_PhotoView->height());
  const float reflectionHeight = 0.14f * static_cast<float>(singer.height());
  const float reflectionY = static_cast<float>(singer.y()) + hp + 1.0f;
  reflectionView = new ui::ImageView(m_View);
  reflectionView->setObjectName(QStringLiteral("reflectionView"));
  reflectionView->setGeometry(QRectF(singer.x(), reflectionY, singer.width(), reflectionHeight).toRect());
  const auto h = static_cast<unsigned>(0.14f * static_cast<float>(ui->m_PhotoView->height()));
  reflectionView->SetImage(reflectedImage(ui->m_PhotoView, h));
  reflectionView->SetAlpha(0.9);
  reflectionView->show();
  reflectionView->raise();

  loadingIndicator = new ui::ActivityIndicator(ui::ActivityIndicator::WhiteLarge, m_View);
  loadingIndicator->setObjectName(QStringLiteral("loadingIndicator"));
  const QSize spin = loadingIndicator->sizeHint();
  loadingIndicator->setGeometry(QRect(QPoint(singer.center().x() - spin.width() / 2, singer.center().y() - spin.height() / 2), spin));
  loadingIndicator->raise();

  // What the core publishes, shown as it comes.
  PlayerCore* core = core_.get();
  connect(core, &PlayerCore::songChanged, this, &PlayerViewController::ShowSong);
  connect(core, &PlayerCore::songTextChanged, this, &PlayerViewController::ShowSong);
  connect(core, &PlayerCore::photoChanged, this, &PlayerViewController::ShowPhoto);
  connect(core, &PlayerCore::timeChanged, this, &PlayerViewController::ShowTime);
  connect(core, &PlayerCore::pausedChanged, this, &PlayerViewController::ShowPaused);
  connect(core, &PlayerCore::channelsChanged, this, &PlayerViewController::ShowChannels);
  connect(core, &PlayerCore::favouriteChanged, this, &PlayerViewController::ShowFavourite);
  connect(core, &PlayerCore::volumeChanged, this, &PlayerViewController::ShowVolume);
  connect(core, &PlayerCore::alertRequested, this, &PlayerViewController::ShowAlert);
  connect(core, &PlayerCore::busyChanged, this, &PlayerViewController::ShowBusy);
  connect(core, &PlayerCore::statusChanged, this, &PlayerViewController::ShowSong);

  ShowPaused();

  m_TouchArea = 0;
  m_NotWifiPrompt = true;
  // Its alerts do not wait for an answer.
  PromptNet();

  core_->Start();
}

void PlayerViewController::viewDidUnload() {
  if (!m_ViewLoaded) return;
  core_->SaveAndLogEnd();
}

}  // namespace lumitune
