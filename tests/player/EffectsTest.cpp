// The controller's effects: the photo turning over, the pop-up message and the spinning button.
#include <QElapsedTimer>

#include "PlayerTestSupport.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ImageButton.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Transition.h"
#include "ui_PlayerViewController.h"

namespace lumitune::test {
namespace {

// Sets off the player's effects and checks the screen while each one runs and after it has ended.
// The timing is tested from two sides: RunFor lets less than the effect's duration pass, when it
// must still be going on, and RunUntil then waits up to five seconds for the end.
class Effects : public PlayerTest {};

TEST_F(Effects, TwoTurnsShowTheSourceTextThenThePhotoEachWithAFlip) {
  PlayerViewController* p = StartPlayer();
  // isVisibleTo looks no further up than m_SingerView, so whether the window itself is on the
  // screen does not matter.
  ASSERT_TRUE(p->ui->m_PhotoView->isVisibleTo(p->ui->m_SingerView));
  ASSERT_FALSE(p->ui->NoteLabel->isVisibleTo(p->ui->m_SingerView));
  EXPECT_EQ(p->ui->NoteLabel->text(), p->Core().State().sourceText);
  EXPECT_TRUE(p->Core().State().sourceText.startsWith(QStringLiteral("歌曲来自")));
  // Photo and text change places at once, before the event loop runs again; the flip goes on
  // afterwards.
  p->TurnPhoto();
  EXPECT_FALSE(p->ui->m_PhotoView->isVisibleTo(p->ui->m_SingerView));
  EXPECT_TRUE(p->ui->NoteLabel->isVisibleTo(p->ui->m_SingerView));
  ui::Transition* flip = ui::Transition::RunningOn(p->ui->m_SingerView);
  ASSERT_NE(flip, nullptr);
  // 1.25 s: a turn cannot be over after 0.6 s, however late the loop runs; then it ends.
  RunFor(0.6);
  EXPECT_NE(ui::Transition::RunningOn(p->ui->m_SingerView), nullptr);
  EXPECT_TRUE(RunUntil([&] { return ui::Transition::RunningOn(p->ui->m_SingerView) == nullptr; }, 5.0));
  p->TurnPhoto();
  EXPECT_TRUE(p->ui->m_PhotoView->isVisibleTo(p->ui->m_SingerView));
  EXPECT_FALSE(p->ui->NoteLabel->isVisibleTo(p->ui->m_SingerView));
}

TEST_F(Effects, PopUpMessageClosesItselfAfterOneAndAHalfSecondsWithItsLogLines) {
  StartPlayer();
  // Lines up to here belong to the start and are cut off before the comparison below.
  const std::size_t before = LogLines().size();
  player_->ShowPopMsg(QStringLiteral("已收藏"));
  // Searches the window anew on each call. The pointer taken from it below must not be used once
  // the count has dropped to 0.
  auto alerts = [&] { return window_->findChildren<ui::AlertView*>().size(); };
  ASSERT_EQ(alerts(), 1);
  auto* alert = window_->findChildren<ui::AlertView*>().front();
  EXPECT_EQ(alert->Message(), QStringLiteral("已收藏"));
  EXPECT_EQ(alert->NumberOfButtons(), 0);
  EXPECT_NE(alert->Indicator(), nullptr);
  RunFor(0.9);
  EXPECT_EQ(alerts(), 1) << "closed too early";
  ASSERT_TRUE(RunUntil([&] { return alerts() == 0; }, 5.0));
  auto lines = LogLines();
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
  std::vector<std::string> mine;
  for (const auto& l : lines)
    if (l == "release alert" || l == "release timer" || l == "testing ") mine.push_back(l);
  // The order counts as well as the number; other lines logged meanwhile were filtered out.
  EXPECT_EQ(mine, (std::vector<std::string>{"release alert", "release timer", "testing "}));
}

TEST_F(Effects, SpinTurnsTheFavouritesButtonOnceInTwoSecondsInPlace) {
  PlayerViewController* p = StartPlayer();
  const QRect frame = p->ui->FavButton->geometry();
  p->spinButton();
  // Turning after 1.2 s (a 2 s turn cannot be over), back where it began once it has ended.
  RunFor(1.2);
  // At an even pace 1.2 s of 2 s would be 216 degrees; the wide bounds let other paces pass too.
  EXPECT_GT(p->ui->FavButton->Rotation(), 90.0);
  EXPECT_LT(p->ui->FavButton->Rotation(), 360.0);
  // The angle has to end as 0, not as 360.
  EXPECT_TRUE(RunUntil([&] { return p->ui->FavButton->Rotation() == 0.0; }, 5.0));
  EXPECT_EQ(p->ui->FavButton->geometry(), frame);
}

}  // namespace
}  // namespace lumitune::test
