#include "platform/ui/PlayerLayout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace lumitune::ui {

namespace {

// The reference frames (the player's form at 320 x 460), in reference points.
constexpr double kRefWidth = 320;
constexpr double kRefHeight = 460;
constexpr double kPhotoX = 60, kPhotoY = 95, kPhotoW = 200, kPhotoH = 150;
constexpr double kReflectionGap = 1, kReflectionH = 21;
constexpr double kLabelGap = 8;  // from the reflection's bottom to the song label
constexpr double kSongH = 24, kTimeGapY = 1, kTimeH = 20;
constexpr double kSliderY = 340, kSliderX = 40, kSliderW = 240, kSliderH = 30;
constexpr double kButtonY = 395, kButtonSize = 44, kFirstButtonX = 28, kButtonStep = 60;
// Photo block from its top to the song label's bottom: what grows with the photo.
constexpr double kPhotoBlockH = kPhotoH + kReflectionGap + kReflectionH;

}  // namespace

PlayerLayout PlayerLayout::For(QSize size) {
  PlayerLayout l;
  l.viewSize = size;
  const double w = std::max(size.width(), 1);
  const double h = std::max(size.height(), 1);
  l.unit = std::min({1.0, w / kRefWidth, h / kRefHeight});
  // The view in reference points: at least the reference in both directions.
  const double W = w / l.unit;
  const double H = h / l.unit;
  const double extraH = H - kRefHeight;
  // The photo takes what the width offers, as long as the height still leaves the controls their place.
  l.photoScale = std::clamp(std::min(W / kRefWidth, 1 + extraH / kPhotoBlockH), 1.0, kMaxPhotoScale);
  const double x0 = (W - kRefWidth) / 2;

  const double u = l.unit;
  auto map = [&](double x, double y, double fw, double fh) {
    // Edges rounded rather than sizes, so neighbours never overlap nor leave a gap.
    const int left = static_cast<int>(std::lround((x0 + x) * u));
    const int top = static_cast<int>(std::lround(y * u));
    const int right = static_cast<int>(std::lround((x0 + x + fw) * u));
    const int bottom = static_cast<int>(std::lround((y + fh) * u));
    return QRect(left, top, right - left, bottom - top);
  };
  auto local = [&](double x, double y, double fw, double fh) {
    const int left = static_cast<int>(std::lround(x * u));
    const int right = static_cast<int>(std::lround((x + fw) * u));
    return QRect(left, static_cast<int>(std::lround(y * u)), right - left, static_cast<int>(std::lround(fh * u)));
  };

  l.column = map(0, 0, kRefWidth, H);
  l.channelView = map(15, 12, 290, 40);
  l.channelLabels = {local(0, 0, 90, 40), local(95, 0, 100, 40), local(200, 0, 90, 40)};

  const double photoW = kPhotoW * l.photoScale;
  const double photoH = kPhotoH * l.photoScale;
  const double photoX = kPhotoX + (kPhotoW - photoW) / 2;
  l.singerView = map(photoX, kPhotoY, photoW, photoH);
  const double reflectionY = kPhotoY + photoH + kReflectionGap;
  l.reflectionView = map(photoX, reflectionY, photoW, kReflectionH * l.photoScale);
  const double songY = reflectionY + kReflectionH * l.photoScale + kLabelGap;
  l.songLabel = map(10, songY, 300, kSongH);
  l.playTimeLabel = map(10, songY + kSongH + kTimeGapY, 300, kTimeH);

  // The controls keep their distance from the bottom edge; what the photo did not take lies above them.
  const double controlsShift = extraH;
  l.volumeSlider = map(kSliderX, kSliderY + controlsShift, kSliderW, kSliderH);
  for (int i = 0; i < kButtonCount; ++i) {
    l.buttons[i] = map(kFirstButtonX + kButtonStep * i, kButtonY + controlsShift, kButtonSize, kButtonSize);
  }

  l.channelRestX = l.channelView.x();
  const int yp = l.singerView.top();
  l.photoBand = {yp - static_cast<int>(std::lround(30 * u)), l.songLabel.top() + static_cast<int>(std::lround(20 * u))};
  const int yc = l.channelView.top();
  l.channelBand = {yc - static_cast<int>(std::lround(20 * u)), yc + static_cast<int>(std::lround(80 * u))};
  l.swipeDistance = 60 * u;
  return l;
}

void PlayerLayout::ApplyTo(QWidget* view) const {
  if (view == nullptr) return;
  auto place = [view](const char* name, const QRect& frame) {
    if (auto* w = view->findChild<QWidget*>(QString::fromLatin1(name))) w->setGeometry(frame);
  };
  place("m_ChannelView", channelView);
  place("ChannelLabel1", channelLabels[0]);
  place("ChannelLabel2", channelLabels[1]);
  place("ChannelLabel3", channelLabels[2]);
  place("m_SingerView", singerView);
  const QRect inside(QPoint(0, 0), singerView.size());
  place("m_PhotoView", inside);
  place("NoteLabel", inside);
  place("reflectionView", reflectionView);
  place("SongLabel", songLabel);
  place("PlayTimeLabel", playTimeLabel);
  place("VolumeSlider", volumeSlider);
  const char* names[kButtonCount] = {"PauseButton", "SkipButton", "FavButton", "ChannelSelectButton", "OptionButton"};
  for (int i = 0; i < kButtonCount; ++i) place(names[i], buttons[i]);
}

}  // namespace lumitune::ui
