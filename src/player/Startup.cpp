// Loading the player's view (its controls, then the core's start-up), unloading it, and teardown.
#include <QEvent>
#include <QResizeEvent>
#include <QSlider>

#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/ImageButton.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/PlayerTexts.h"
#include "platform/ui/TouchView.h"
#include "platform/ui/Transition.h"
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
  // What a screen reader says for each control, in the user's language.
  ui->VolumeSlider->setAccessibleName(ui::PlayerText("音量"));
  ui->SkipButton->setAccessibleName(ui::PlayerText("下一首"));
  ui->ChannelSelectButton->setAccessibleName(ui::PlayerText("选择频道"));
  ui->OptionButton->setAccessibleName(ui::PlayerText("选项"));
  ui->m_PhotoView->setAccessibleName(ui::PlayerText("歌手照片"));
  ui->m_ChannelView->setAccessibleName(ui::PlayerText("频道"));
  ShowPaused();
  ShowFavourite();
  auto* touches = static_cast<ui::TouchView*>(m_View.data());
  connect(touches, &ui::TouchView::touchBegan, this, &PlayerViewController::touchesBegan);
  connect(touches, &ui::TouchView::touchMoved, this, &PlayerViewController::touchesMoved);
  connect(touches, &ui::TouchView::touchEnded, this, &PlayerViewController::touchesEnded);

  // The reflection and the spinner over the photo; the layout gives them their frames.
  reflectionView = new ui::ImageView(m_View);
  reflectionView->setObjectName(QStringLiteral("reflectionView"));
  reflectionView->SetAlpha(0.9);
  reflectionView->show();
  reflectionView->raise();
  loadingIndicator = new ui::ActivityIndicator(ui::ActivityIndicator::WhiteLarge, m_View);
  loadingIndicator->setObjectName(QStringLiteral("loadingIndicator"));
  loadingIndicator->raise();
  LayOut();
  m_View->installEventFilter(this);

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

void PlayerViewController::LayOut() {
  // A glide of the band or a turn of the photo would end at the old frames: they end now, where they were going.
  if (ui::Transition* glide = ui::Transition::RunningOn(ui->m_ChannelView)) glide->Finish();
  if (ui::Transition* flip = ui::Transition::RunningOn(ui->m_SingerView)) flip->Finish();
  m_Layout = ui::PlayerLayout::For(m_View->size());
  m_Layout.ApplyTo(m_View);
  // The reflection is made from the photo as it is now drawn, at the new size.
  if (ui->m_PhotoView->HasImage())
    reflectionView->SetImage(reflectedImage(ui->m_PhotoView, static_cast<unsigned>(m_Layout.ReflectionHeight())));
  else
    reflectionView->Clear();
  const QSize spin = loadingIndicator->sizeHint();
  loadingIndicator->setGeometry(QRect(m_Layout.singerView.center() - QPoint(spin.width() / 2, spin.height() / 2), spin));
}

bool PlayerViewController::eventFilter(QObject* watched, QEvent* event) {
  // Only a new size: a resize event that repeats the size (as when the view is shown) must not cut a
  // running turn of the photo short.
  if (watched == m_View && event->type() == QEvent::Resize && ui &&
      static_cast<QResizeEvent*>(event)->size() != m_Layout.viewSize)
    LayOut();
  return QObject::eventFilter(watched, event);
}

void PlayerViewController::viewDidUnload() {
  if (!m_ViewLoaded) return;
  core_->SaveAndLogEnd();
}

}  // namespace lumitune
