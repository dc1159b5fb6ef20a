// The player screen's layout for any main-view size: the reference frames at 320 x 460, and for other
// sizes a screen with no bands, the controls at the bottom and nothing overlapping.
#include "platform/ui/PlayerLayout.h"

#include <gtest/gtest.h>

#include <QRect>
#include <vector>

namespace lumitune::ui {
namespace {

TEST(PlayerLayoutTest, TheReferenceViewGetsTheFormsFrames) {
  const PlayerLayout l = PlayerLayout::For({320, 460});
  EXPECT_EQ(l.unit, 1);
  EXPECT_EQ(l.photoScale, 1);
  EXPECT_EQ(l.channelView, QRect(15, 12, 290, 40));
  EXPECT_EQ(l.channelLabels[0], QRect(0, 0, 90, 40));
  EXPECT_EQ(l.channelLabels[1], QRect(95, 0, 100, 40));
  EXPECT_EQ(l.channelLabels[2], QRect(200, 0, 90, 40));
  EXPECT_EQ(l.singerView, QRect(60, 95, 200, 150));
  EXPECT_EQ(l.reflectionView, QRect(60, 246, 200, 21));
  EXPECT_EQ(l.songLabel, QRect(10, 275, 300, 24));
  EXPECT_EQ(l.playTimeLabel, QRect(10, 300, 300, 20));
  EXPECT_EQ(l.volumeSlider, QRect(40, 340, 240, 30));
  const int xs[] = {28, 88, 148, 208, 268};
  for (int i = 0; i < PlayerLayout::kButtonCount; ++i) EXPECT_EQ(l.buttons[i], QRect(xs[i], 395, 44, 44)) << i;
  EXPECT_EQ(l.channelRestX, 15);
  // The bands of the touch handlers: 65 < y < 295 and -8 < y < 92.
  EXPECT_EQ(l.photoBand.top, 65);
  EXPECT_EQ(l.photoBand.bottom, 295);
  EXPECT_EQ(l.channelBand.top, -8);
  EXPECT_EQ(l.channelBand.bottom, 92);
  EXPECT_EQ(l.swipeDistance, 60);
  EXPECT_EQ(l.ReflectionHeight(), 21);
}

struct SizeCase {
  const char* name;
  QSize view;
  double photoScale;  // expected
  bool shrunk;        // the column is drawn smaller than the reference
};

// Main views (the window less its 20-point strip).
const SizeCase kSizes[] = {
    {"phone360x720", {360, 700}, 1.125, false},
    {"phone480x1000", {480, 980}, 1.5, false},
    {"desktop600x900", {600, 880}, 1.5, false},
    {"landscape900x600", {900, 580}, 1.5, false},
    {"wideAndShort", {1200, 470}, 1 + 10.0 / 172, false},
    {"tall320", {320, 900}, 1, false},
    {"small", {240, 340}, 1, true},
    {"landscapePhone", {720, 340}, 1, true},
    {"tiny", {10, 10}, 1, true},
};

class PlayerLayoutSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PlayerLayoutSizeTest, FillsTheViewWithoutOverlaps) {
  const SizeCase& c = GetParam();
  const PlayerLayout l = PlayerLayout::For(c.view);
  const QRect view(QPoint(0, 0), c.view);
  EXPECT_NEAR(l.photoScale, c.photoScale, 1e-9);
  EXPECT_EQ(l.unit < 1, c.shrunk);

  // The column is centred and as high as the view (the background fills the rest).
  EXPECT_LE(std::abs(l.column.left() - (c.view.width() - l.column.right() - 1)), 1) << "column not centred";
  EXPECT_LE(std::abs(l.column.height() - c.view.height()), 1);
  if (!c.shrunk) {
    EXPECT_EQ(l.column.width(), 320);
  }

  // Everything inside the view, top to bottom in the reference order, never overlapping.
  const std::vector<QRect> stack = {l.channelView, l.singerView, l.reflectionView, l.songLabel,
                                    l.playTimeLabel, l.volumeSlider, l.buttons[0]};
  for (const QRect& r : stack) EXPECT_TRUE(view.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
  for (size_t i = 1; i < stack.size(); ++i) EXPECT_LE(stack[i - 1].bottom(), stack[i].top()) << i;

  // The controls stay at the bottom, at the reference's 21 points from the edge.
  EXPECT_NEAR(c.view.height() - 1 - l.buttons[0].bottom(), 21 * l.unit, 1.5);
  for (int i = 1; i < PlayerLayout::kButtonCount; ++i) {
    EXPECT_EQ(l.buttons[i].top(), l.buttons[0].top());
    EXPECT_GT(l.buttons[i].left(), l.buttons[i - 1].right());
  }

  // The photo keeps the reference's 4:3 and stays centred on the column, its reflection under it and
  // 0.14 of its height.
  EXPECT_NEAR(l.singerView.width() * 3.0 / 4, l.singerView.height(), 1.5);
  EXPECT_LE(std::abs(l.singerView.center().x() - l.column.center().x()), 1);
  EXPECT_EQ(l.reflectionView.left(), l.singerView.left());
  EXPECT_EQ(l.reflectionView.width(), l.singerView.width());
  EXPECT_NEAR(l.reflectionView.height(), 0.14 * l.singerView.height(), 1);

  // The bands follow the frames: the photo band from 30 points above the photo to 20 into the song
  // label, the channel band from 20 above the band to 40 below it; the photo band starts inside the
  // channel band (below its labels) and the swipe distance scales with the column.
  EXPECT_NEAR(l.photoBand.top, l.singerView.top() - 30 * l.unit, 1);
  EXPECT_NEAR(l.photoBand.bottom, l.songLabel.top() + 20 * l.unit, 1);
  EXPECT_NEAR(l.channelBand.top, l.channelView.top() - 20 * l.unit, 1);
  EXPECT_NEAR(l.channelBand.bottom, l.channelView.bottom() + 1 + 40 * l.unit, 1);
  EXPECT_GT(l.photoBand.top, l.channelView.bottom());
  EXPECT_LT(l.photoBand.top, l.channelBand.bottom);
  EXPECT_EQ(l.channelRestX, l.channelView.x());
  EXPECT_NEAR(l.swipeDistance, 60 * l.unit, 1e-9);
  // The labels tile the band as in the reference.
  EXPECT_EQ(l.channelLabels[2].right(), l.channelView.width() - 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlayerLayoutSizeTest, ::testing::ValuesIn(kSizes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumitune::ui
