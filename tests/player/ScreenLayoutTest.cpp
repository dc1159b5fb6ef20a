// The player screen in a view of any size, and its texts and accessible names in the user's language:
// the real view against lumitune-service on the offscreen platform.
#include <QSlider>
#include <QTest>
#include <QTranslator>
#include <algorithm>
#include <set>
#include <cmath>

#include "PlayerTestSupport.h"
#include "engine/Sonarel.h"
#include "platform/Translations.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ImageButton.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/PlayerLayout.h"
#include "platform/ui/SlideTransition.h"
#include "platform/ui/Transition.h"
#include "ui_PlayerViewController.h"

namespace lumitune::test {
namespace {

class ScreenLayout : public PlayerTest {
 protected:
  // The window and the view below its 20-point strip, at a new size.
  void Resize(QSize view) {
    window_->resize(view.width(), view.height() + 20);
    player_->view()->setGeometry(0, 20, view.width(), view.height());
  }


 public:
  // Each control's frame in the view's coordinates (the labels in the band's).
  struct Frames {
    QRect band, label1, label2, label3, singer, photo, reflection, song, time, slider;
    std::array<QRect, ui::PlayerLayout::kButtonCount> buttons;
  };

 protected:
  Frames Shown() const {
    const Ui::PlayerViewController& u = *player_->ui;
    return {u.m_ChannelView->geometry(), u.ChannelLabel1->geometry(), u.ChannelLabel2->geometry(),
            u.ChannelLabel3->geometry(),  u.m_SingerView->geometry(),  u.m_PhotoView->geometry(),
            player_->reflectionView->geometry(), u.SongLabel->geometry(), u.PlayTimeLabel->geometry(),
            u.VolumeSlider->geometry(),
            {u.PauseButton->geometry(), u.SkipButton->geometry(), u.FavButton->geometry(),
             u.ChannelSelectButton->geometry(), u.OptionButton->geometry()}};
  }
};

void ExpectFrames(const ScreenLayout::Frames& shown, const ui::PlayerLayout& l) {
  EXPECT_EQ(shown.band, l.channelView);
  EXPECT_EQ(shown.label1, l.channelLabels[0]);
  EXPECT_EQ(shown.label2, l.channelLabels[1]);
  EXPECT_EQ(shown.label3, l.channelLabels[2]);
  EXPECT_EQ(shown.singer, l.singerView);
  EXPECT_EQ(shown.photo, QRect(QPoint(0, 0), l.singerView.size()));
  EXPECT_EQ(shown.reflection, l.reflectionView);
  EXPECT_EQ(shown.song, l.songLabel);
  EXPECT_EQ(shown.time, l.playTimeLabel);
  EXPECT_EQ(shown.slider, l.volumeSlider);
  for (int i = 0; i < ui::PlayerLayout::kButtonCount; ++i) EXPECT_EQ(shown.buttons[i], l.buttons[i]) << "button " << i;
}

// The reference frames of the 320 x 460 view, as the player screen's design draws them.
TEST_F(ScreenLayout, ReferenceViewHasTheDesignsFrames) {
  StartPlayer();
  const Frames f = Shown();
  EXPECT_EQ(f.band, QRect(15, 12, 290, 40));
  EXPECT_EQ(f.label1, QRect(0, 0, 90, 40));
  EXPECT_EQ(f.label2, QRect(95, 0, 100, 40));
  EXPECT_EQ(f.label3, QRect(200, 0, 90, 40));
  EXPECT_EQ(f.singer, QRect(60, 95, 200, 150));
  EXPECT_EQ(f.reflection, QRect(60, 246, 200, 21));
  EXPECT_EQ(f.song, QRect(10, 275, 300, 24));
  EXPECT_EQ(f.time, QRect(10, 300, 300, 20));
  EXPECT_EQ(f.slider, QRect(40, 340, 240, 30));
  const int xs[] = {28, 88, 148, 208, 268};
  for (int i = 0; i < ui::PlayerLayout::kButtonCount; ++i) EXPECT_EQ(f.buttons[i], QRect(xs[i], 395, 44, 44));
  EXPECT_EQ(player_->reflectionView->Image().size(), QSize(200, 21));
}

// Every resize lays the view out for its new size: phones, a desktop window both ways, the smallest
// window and back to the reference. The reflection is made again at its new size, the spinner stays
// on the photo, and nothing leaves the view.
TEST_F(ScreenLayout, EveryResizeLaysTheViewOutForItsSize) {
  StartPlayer();
  const QSize sizes[] = {{340, 700}, {460, 980}, {580, 880}, {880, 580}, {240, 340}, {1200, 1900}, {320, 460}};
  for (const QSize& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
    Resize(size);
    ASSERT_EQ(player_->view()->size(), size);
    const ui::PlayerLayout l = ui::PlayerLayout::For(size);
    ExpectFrames(Shown(), l);
    EXPECT_EQ(player_->Layout().viewSize, size);
    EXPECT_EQ(player_->reflectionView->Image().size(), l.reflectionView.size());
    EXPECT_EQ(player_->loadingIndicator->geometry().center(), l.singerView.center());
    const QRect view(QPoint(0, 0), size);
    const Frames f = Shown();
    for (const QRect& r : {f.band, f.singer, f.reflection, f.song, f.time, f.slider}) EXPECT_TRUE(view.contains(r));
    for (const QRect& r : f.buttons) EXPECT_TRUE(view.contains(r));
    // The controls stay at the bottom, within the thumb's reach, however tall the view.
    EXPECT_EQ(size.height() - f.buttons[0].bottom() - 1, static_cast<int>(std::lround(21 * l.unit)));
  }
}

// A resize while the band glides back or the photo turns: both end at once, at the new frames.
TEST_F(ScreenLayout, ResizeDuringTheBandsGlideAndThePhotosTurnEndsThemAtTheNewFrames) {
  PlayerViewController* p = StartPlayer();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  p->ui->m_ChannelView->move(-30, 12);
  ui::SlideTransition::Run(p->ui->m_ChannelView, QPoint(15, 12));
  p->TurnPhoto();
  ASSERT_NE(ui::Transition::RunningOn(p->ui->m_SingerView), nullptr);
  Resize({460, 980});
  EXPECT_EQ(ui::Transition::RunningOn(p->ui->m_ChannelView), nullptr);
  EXPECT_EQ(ui::Transition::RunningOn(p->ui->m_SingerView), nullptr);
  RunFor(0.5);
  ExpectFrames(Shown(), ui::PlayerLayout::For({460, 980}));
  EXPECT_TRUE(p->ui->NoteLabel->isVisibleTo(p->ui->m_SingerView));
}

// A keyboard user reaches each control with Tab; the arrows stay the player's keys, the volume moves
// with Page Up and Page Down.
TEST_F(ScreenLayout, TabReachesEveryControl) {
  PlayerViewController* p = StartPlayer();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  p->ui->PauseButton->setFocus(Qt::TabFocusReason);
  std::set<QWidget*> seen;
  for (int i = 0; i < 8; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    seen.insert(QApplication::focusWidget());
  }
  const Ui::PlayerViewController& u = *p->ui;
  for (QWidget* w : std::initializer_list<QWidget*>{u.VolumeSlider, u.PauseButton, u.SkipButton, u.FavButton,
                                                    u.ChannelSelectButton, u.OptionButton})
    EXPECT_TRUE(seen.count(w)) << w->objectName().toStdString();
  u.VolumeSlider->setFocus(Qt::TabFocusReason);
  QTest::keyClick(u.VolumeSlider, Qt::Key_PageDown);
  EXPECT_LT(p->Core().State().volume, 1.0);
}

struct LocaleCase {
  const char* locale;
  bool chinese;
};

class ScreenTexts : public PlayerTest, public ::testing::WithParamInterface<LocaleCase> {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    InstallTranslations(*QCoreApplication::instance(), QLocale(QString::fromLatin1(GetParam().locale)));
  }
  void TearDown() override {
    PlayerTest::TearDown();
    for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
      QCoreApplication::removeTranslator(t);
      delete t;
    }
  }
  // The Chinese or the English text, as the case's locale wants.
  std::string Want(const char* chinese, const char* english) const { return GetParam().chinese ? chinese : english; }
};

TEST_P(ScreenTexts, ThePlayersTextsAndNamesInTheUsersLanguage) {
  PlayerViewController* p = StartPlayer();
  const Ui::PlayerViewController& u = *p->ui;
  auto name = [](QWidget* w) { return w->accessibleName().toStdString(); };
  EXPECT_EQ(name(u.VolumeSlider), Want("音量", "Volume"));
  EXPECT_EQ(name(u.PauseButton), Want("暂停", "Pause"));
  EXPECT_EQ(name(u.SkipButton), Want("下一首", "Next song"));
  EXPECT_EQ(name(u.FavButton), Want("收藏", "Add to the music box"));
  EXPECT_EQ(name(u.ChannelSelectButton), Want("选择频道", "Choose a channel"));
  EXPECT_EQ(name(u.OptionButton), Want("选项", "Options"));
  EXPECT_EQ(name(u.m_PhotoView), Want("歌手照片", "Singer's photo"));
  EXPECT_EQ(name(u.m_ChannelView), Want("频道", "Channel"));
  // Channel names and titles are the service's: never translated.
  EXPECT_EQ(u.ChannelLabel1->text().toStdString(), "音乐盒");
  EXPECT_EQ(name(u.ChannelLabel2), Channels()[0].name);
  EXPECT_TRUE(u.NoteLabel->text().startsWith(QString::fromStdString(Want("歌曲来自http", "Song from http"))))
      << u.NoteLabel->text().toStdString();

  ASSERT_TRUE(RunUntil([&] { return p->Core().Engine() && p->Core().Engine()->isPlaying(); }));
  p->PauseButtonPressed();
  EXPECT_EQ(name(u.PauseButton), Want("播放", "Play"));
  p->PauseButtonPressed();
  EXPECT_EQ(name(u.PauseButton), Want("暂停", "Pause"));

  // The favourites button's alert, and its name once the song is a favourite.
  PlayerCoreTestPeer::SetPlayFav(p->Core(), false);
  p->FavButtonPressed();
  auto alerts = window_->findChildren<ui::AlertView*>();
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_EQ(alerts.front()->Title().toStdString(), Want("添加收藏成功", "Added to the music box"));
  EXPECT_EQ(alerts.front()->ButtonTitle(0).toStdString(), Want("确定", "OK"));
  alerts.front()->DismissWithClickedButtonIndex(0, false);
  p->Core().ChangeChannel(0);
  p->Core().GetSongList();
  EXPECT_EQ(name(u.FavButton), Want("取消收藏", "Remove from the music box"));

  // The options menu, top to bottom.
  p->OnOptionButtonPressed();
  auto sheets = p->view()->window()->findChildren<ui::ActionSheet*>();
  ASSERT_EQ(sheets.size(), 1);
  std::vector<std::string> items;
  for (int i = 0; i < sheets.front()->NumberOfButtons(); ++i) items.push_back(sheets.front()->ButtonTitle(i).toStdString());
  EXPECT_EQ(items, (std::vector<std::string>{Want("退出", "Quit"), Want("关闭非WIFI网络提示", "Stop warning off Wi-Fi"),
                                             Want("关于Lumitune", "About Lumitune"), Want("定时关闭", "Sleep timer"), Want("登录", "Log in"),
                                             Want("取消", "Cancel")}));
  sheets.front()->DismissWithClickedButtonIndex(sheets.front()->CancelButtonIndex(), false);

  // A channel without songs, and the service gone.
  PassStartGuard();
  p->Core().ChangeChannel(3);
  p->Core().GetSongList();
  ASSERT_TRUE(WaitForSongList());
  EXPECT_EQ(u.SongLabel->text().toStdString(), Want("没有歌曲", "No songs"));
  service_->Stop();
  PassStartGuard();
  p->Core().ChangeChannel(1);
  p->Core().GetSongList();
  ASSERT_TRUE(RunUntil([&] { return !p->Core().State().status.isEmpty(); }, 30));
  EXPECT_EQ(u.SongLabel->text().toStdString(), Want("无法连接到服务，正在重试…", "Cannot reach the service, trying again…"));
  // What is sent to the service stays in the source language.
  EXPECT_EQ(p->Core().ChannelList().NameArr().front(), "音乐盒");
}

INSTANTIATE_TEST_SUITE_P(Locales, ScreenTexts,
                         ::testing::Values(LocaleCase{"zh_CN", true}, LocaleCase{"zh_TW", true},
                                           LocaleCase{"en_US", false}, LocaleCase{"de_DE", false},
                                           LocaleCase{"C", false}),
                         [](const auto& info) { return std::string(info.param.locale); });

}  // namespace
}  // namespace lumitune::test
