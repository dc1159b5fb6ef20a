// Loading the player's view (the whole start-up sequence), unloading it, and teardown.
#include <QSlider>
#include <filesystem>

#include "base/Log.h"
#include "engine/Sonarel.h"
#include "platform/ui/ImageButton.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TouchView.h"
#include "player/PlayerViewController.h"
#include "service/HelpClient.h"
#include "service/RequestSlot.h"
#include "service/ServiceRequests.h"
#include "ui_PlayerViewController.h"

namespace lumitune {

PlayerViewController::PlayerViewController(PlayerEnvironment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {}

PlayerViewController::~PlayerViewController() {
  if (progressUpdateTimer) progressUpdateTimer->stop();
  if (connection) connection->Cancel();
  connection.reset();
  m_ReceiveData.clear();
  m_Config.reset();
  m_SongList.reset();
  m_FavList.reset();
  // The playback ends with its controller, so no worker outlives the program's teardown.
  if (m_Player) m_Player->stop();
  destroyPlayer();
  m_ChannelList.reset();
  m_HelpClient.reset();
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
  // 1. The interface file's controls and their actions.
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

  // 2, 3. Where the files live.
  m_DocumentsDirectory = env_.documentsDirectory;
  Log(m_DocumentsDirectory);
  m_FavlistFile = (std::filesystem::path(m_DocumentsDirectory) / "favlist.txt").string();
  m_ConfigFile = (std::filesystem::path(m_DocumentsDirectory) / "config.txt").string();

  // 4. The lists and the favourites.
  m_SongList = std::make_unique<CSongList>();
  m_FavList = std::make_unique<CSongList>();
  (void)m_FavList->LoadFromFile(m_FavlistFile);

  // 5.
  m_CurSongIndex = 0;
  m_LastPlayTime = 0;
  m_HasPlayed = false;
  m_ChangeChannelTimer = 0;
  m_TouchArea = 0;
  m_PlayFav = false;
  m_ShowErr = false;
  m_FavListSync = false;
  m_NotWifiPrompt = true;

  // 6. Its alerts do not wait for an answer.
  PromptNet();

  // 7.
  m_PlayStartTime = std::time(nullptr);
  m_HelpClient = std::make_unique<HelpClient>(*env_.loader, env_.config, env_.deviceId);
  connection = std::make_unique<RequestSlot>(*env_.loader);

  // 8. A failed request gives no channels.
  m_ChannelList = std::make_unique<CChannelList>();
  m_ChannelList->ParseData(SyncHttpGet(ChannelListUrl(env_.config)));

  // 9.
  m_ReceiveData.clear();
  m_ReceiveData.reserve(204800);
  m_UserName.clear();
  m_EnUserName.clear();
  m_FavAddidYc.clear();
  m_FavAddidFc.clear();
  m_FavDelidYc.clear();
  m_FavDelidFc.clear();
  m_CurSongMsg.clear();

  // 10. The settings; each field stays empty when its key is missing.
  m_Config = std::make_unique<CStringDict>();
  (void)m_Config->LoadFromFile(m_ConfigFile);
  m_Config->Get("UserName", m_UserName);
  m_UserName = UserNameFromSetting(m_UserName);
  EncodeUserName();
  m_Config->Get("favaddidyc", m_FavAddidYc);
  m_Config->Get("favaddidfc", m_FavAddidFc);
  m_Config->Get("favdelidyc", m_FavDelidYc);
  m_Config->Get("favdelidfc", m_FavDelidFc);

  // 11.
  LogEnd();

  // 12. The reflection under the photo, from the frames of the singer view and the photo.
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

  // 13. Index 1, whatever the channel at index 0 is.
  m_CurChannelIndex = 1;
  ChangeChannel(1);

  // 14. Always a server channel here; the favourites channel is told apart on later changes.
  const auto& ids = m_ChannelList->IDArr();
  if (m_CurChannelIndex >= 0 && m_CurChannelIndex < static_cast<std::int32_t>(ids.size())) {
    m_SongList->ParseData(SyncHttpGet(SongListUrl(env_.config, ids[static_cast<std::size_t>(m_CurChannelIndex)])), false);
  }
  Log(StringPrintf("m_SongList Count %d", m_SongList->Count()));

  // 15, 16.
  createPlayer();
  PlayCurSong();
}

void PlayerViewController::viewDidUnload() {
  if (!m_ViewLoaded) return;
  if (m_FavList->HasModify()) (void)m_FavList->SaveToFile(m_FavlistFile);
  (void)m_Config->SaveToFile(m_ConfigFile);
  LogEnd();
}

void PlayerViewController::EncodeUserName() {
  (void)HelpClient::EncodeUserName(m_UserName, m_EnUserName, env_.config.desKey);
}

void PlayerViewController::LogEnd() {
  if (m_HelpClient) m_HelpClient->LogEnd(m_UserName, m_EnUserName);
}

}  // namespace lumitune
