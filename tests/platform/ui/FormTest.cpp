// The player screen's form: every control where tests and tooling expect it, with the look it promises.
#include "platform/ui/ImageButton.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/PlayerLayout.h"
#include "platform/ui/Theme.h"
#include "ui_PlayerViewController.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QSlider>

namespace lumitune::ui {
namespace {

// One row of the expected form. The rectangle is relative to the named parent, not to the screen:
// m_PhotoView at 0,0 inside m_SingerView sits at 60,95 on the screen.
struct Frame {
  const char* name;
  const char* parent;
  QRect rect;
};

// Holds for the 320 x 460 view only. The names are Qt object names, looked up with findChild, so
// renaming a control in the form means changing its row. m_PhotoView and NoteLabel share one frame
// because they are two sides of the same place, with one hidden. The buttons are 44 wide and start
// 60 apart, which leaves gaps of 16.
const Frame kFrames[] = {
    {"m_ChannelView", "PlayerViewController", {15, 12, 290, 40}},
    {"ChannelLabel1", "m_ChannelView", {0, 0, 90, 40}},
    {"ChannelLabel2", "m_ChannelView", {95, 0, 100, 40}},
    {"ChannelLabel3", "m_ChannelView", {200, 0, 90, 40}},
    {"m_SingerView", "PlayerViewController", {60, 95, 200, 150}},
    {"m_PhotoView", "m_SingerView", {0, 0, 200, 150}},
    {"NoteLabel", "m_SingerView", {0, 0, 200, 150}},
    {"SongLabel", "PlayerViewController", {10, 275, 300, 24}},
    {"PlayTimeLabel", "PlayerViewController", {10, 300, 300, 20}},
    {"VolumeSlider", "PlayerViewController", {40, 340, 240, 30}},
    {"PauseButton", "PlayerViewController", {28, 395, 44, 44}},
    {"SkipButton", "PlayerViewController", {88, 395, 44, 44}},
    {"FavButton", "PlayerViewController", {148, 395, 44, 44}},
    {"ChannelSelectButton", "PlayerViewController", {208, 395, 44, 44}},
    {"OptionButton", "PlayerViewController", {268, 395, 44, 44}},
};

// Builds the form in a bare QWidget that is never shown, so the tests see it as setupUi leaves it,
// without a controller behind it.
class FormTest : public test::UiTest {
 protected:
  void SetUp() override {
    ui_.setupUi(&view_);
    // Qt normally puts off polishing a widget until it is first shown. As this view stays hidden,
    // it is done by hand, or fonts and colours could be read before the style is applied. The
    // children exist only after setupUi, and findChildren also reaches the nested ones.
    view_.ensurePolished();
    for (QWidget* child : view_.findChildren<QWidget*>()) child->ensurePolished();
  }

  // Parent of the form's widgets and so their owner; ui_ only points to them.
  QWidget view_;
  Ui::PlayerViewController ui_;
};

// The layout of the reference size is the form's own; for a phone it moves every control of the form.
TEST_F(FormTest, TheLayoutPlacesTheFormsControls) {
  // The form opens at the reference size, so applying the layout must give the same frames as the
  // table.
  PlayerLayout::For(view_.size()).ApplyTo(&view_);
  for (const Frame& f : kFrames) {
    EXPECT_EQ(view_.findChild<QWidget*>(QString::fromLatin1(f.name))->geometry(), f.rect) << f.name;
  }
  // A size whose frames differ from the form's, so a control the layout forgot would keep its old
  // place and be noticed. The photo grows by 360 / 320 = 1.125, from 200 to 225 wide.
  view_.resize(360, 700);
  const PlayerLayout phone = PlayerLayout::For(view_.size());
  phone.ApplyTo(&view_);
  EXPECT_EQ(ui_.m_ChannelView->geometry(), phone.channelView);
  EXPECT_EQ(ui_.ChannelLabel3->geometry(), phone.channelLabels[2]);
  EXPECT_EQ(ui_.m_SingerView->geometry(), phone.singerView);
  // The photo is a child of m_SingerView, so it starts at 0,0 and takes only the size of the
  // parent's frame.
  EXPECT_EQ(ui_.m_PhotoView->geometry(), QRect(QPoint(0, 0), phone.singerView.size()));
  EXPECT_EQ(ui_.NoteLabel->size(), phone.singerView.size());
  EXPECT_EQ(ui_.SongLabel->geometry(), phone.songLabel);
  EXPECT_EQ(ui_.PlayTimeLabel->geometry(), phone.playTimeLabel);
  EXPECT_EQ(view_.findChild<QWidget*>("VolumeSlider")->geometry(), phone.volumeSlider);
  // The layout's buttons run from left to right: index 0 is PauseButton and index 4 is
  // OptionButton.
  EXPECT_EQ(ui_.PauseButton->geometry(), phone.buttons[0]);
  EXPECT_EQ(ui_.OptionButton->geometry(), phone.buttons[4]);
}

TEST_F(FormTest, EveryControlHasItsFrameAndParent) {
  // No layout is applied in this test, so the numbers come from the form itself.
  EXPECT_EQ(view_.size(), QSize(320, 460));
  for (const Frame& f : kFrames) {
    auto* widget = view_.findChild<QWidget*>(QString::fromLatin1(f.name));
    // Stops the test on a missing control, since the lines below use the pointer.
    ASSERT_NE(widget, nullptr) << f.name;
    EXPECT_EQ(widget->geometry(), f.rect) << f.name;
    ASSERT_NE(widget->parentWidget(), nullptr) << f.name;
    EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(f.parent)) << f.name;
  }
}

TEST_F(FormTest, ButtonsAreImageButtonsWithTheirStartingImages) {
  const struct {
    ImageButton* button;
    const char* normal;
    const char* highlighted;
  } buttons[] = {
      {ui_.PauseButton, "app_play.png", "app_play2.png"},
      {ui_.SkipButton, "app_next.png", "app_next2.png"},
      {ui_.FavButton, "app_link.png", "app_link2.png"},
      {ui_.ChannelSelectButton, "app_channel.png", "app_channel2.png"},
      {ui_.OptionButton, "app_option.png", "app_option2.png"},
  };
  for (const auto& b : buttons) {
    EXPECT_EQ(b.button->ImageName(ImageButton::Normal), QString::fromLatin1(b.normal));
    EXPECT_EQ(b.button->ImageName(ImageButton::Highlighted), QString::fromLatin1(b.highlighted));
    // A right name is not enough: the image shown at the start must really have loaded.
    EXPECT_FALSE(b.button->CurrentImage().isNull()) << b.normal;
  }
  EXPECT_TRUE(ui_.m_PhotoView->HasImage());
  // isHidden tells whether the widget itself was hidden. isVisible would be false for both sides
  // here, as the window is never shown.
  EXPECT_FALSE(ui_.m_PhotoView->isHidden());
  EXPECT_TRUE(ui_.NoteLabel->isHidden());  // the photo side is in front
  EXPECT_TRUE(ui_.NoteLabel->wordWrap());
  EXPECT_EQ(ui_.VolumeSlider->orientation(), Qt::Horizontal);
  EXPECT_EQ(ui_.VolumeSlider->value(), ui_.VolumeSlider->maximum());
}

TEST_F(FormTest, LabelsAreCentredInTheCjkFontWithTheCurrentChannelStandingOut) {
  for (QLabel* label : {ui_.ChannelLabel1, ui_.ChannelLabel2, ui_.ChannelLabel3, ui_.SongLabel, ui_.PlayTimeLabel,
                        ui_.NoteLabel}) {
    EXPECT_EQ(label->alignment(), Qt::AlignCenter) << label->objectName().toStdString();
    // QFontInfo gives the font really in use, while font() only repeats the one asked for, so a
    // missing font is caught. Matching the start of the name allows a longer family name.
    EXPECT_TRUE(QFontInfo(label->font()).family().startsWith(Theme::FontFamily()))
        << label->objectName().toStdString() << ": " << QFontInfo(label->font()).family().toStdString();
  }
  // ChannelLabel2 is the middle label, the place of the current channel; the two beside it are
  // compared with it.
  const QFont current = ui_.ChannelLabel2->font();
  EXPECT_TRUE(current.bold());
  for (QLabel* neighbour : {ui_.ChannelLabel1, ui_.ChannelLabel3}) {
    EXPECT_FALSE(neighbour->font().bold());
    EXPECT_GT(current.pixelSize(), neighbour->font().pixelSize());
    // Dimmer: less bright text than the current channel's white.
    EXPECT_LT(neighbour->palette().color(QPalette::WindowText).lightness(),
              ui_.ChannelLabel2->palette().color(QPalette::WindowText).lightness());
  }
  // Tabular digits: the time must not jump as its digits change.
  const QFontMetrics digits(ui_.PlayTimeLabel->font());
  // With each digit and the colon as wide as "0", "1:11" takes the same width as "8:08". The label
  // is centred, so a change in width would shift the whole text.
  for (QChar c : QStringLiteral("123456789:")) EXPECT_EQ(digits.horizontalAdvance(c), digits.horizontalAdvance('0'));
}

}  // namespace
}  // namespace lumitune::ui
