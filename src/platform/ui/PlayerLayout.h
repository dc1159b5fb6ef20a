#pragma once
#include <QRect>
#include <QSize>

#include <array>

class QWidget;

namespace lumitune::ui {

// Where the player screen's controls go in a main view of any size. The reference is the 320 x 460
// view the player's form is drawn for; any other size gets the same column, centred, with the extra
// width shared on both sides and the extra height between the photo block and the controls, which stay
// at the bottom. The photo (and its reflection) grows with the room up to kMaxPhotoScale. A view smaller
// than the reference shows the whole column shrunk to fit. Pure function of the size; the gesture bands
// and thresholds come from the frames it lays out.
struct PlayerLayout {
  static constexpr QSize kReferenceSize{320, 460};
  static constexpr double kMaxPhotoScale = 1.5;
  static constexpr int kButtonCount = 5;

  // A touch belongs to a band when top < y < bottom (both strict), in main-view coordinates.
  struct Band {
    int top = 0;
    int bottom = 0;
    bool Contains(double y) const { return y > top && y < bottom; }
  };

  static PlayerLayout For(QSize viewSize);

  QSize viewSize;
  double unit = 1;        // points per reference point: below 1 only for views smaller than the reference
  double photoScale = 1;  // how much larger than the reference the photo block is drawn
  QRect column;           // the reference column as laid out

  QRect channelView;                     // the band at rest
  std::array<QRect, 3> channelLabels;    // in the band's own coordinates, left to right
  QRect singerView;                      // the photo and the note label fill it
  QRect reflectionView;
  QRect songLabel;
  QRect playTimeLabel;
  QRect volumeSlider;
  // Pause, skip, favourite, channel select, options.
  std::array<QRect, kButtonCount> buttons;

  int channelRestX = 0;        // where the band rests (x of channelView)
  Band photoBand;              // from 30 points above the photo to 20 points into the song label
  Band channelBand;            // from 20 points above the band to 40 points below it
  double swipeDistance = 60;   // horizontal travel that makes a swipe
  int ReflectionHeight() const { return reflectionView.height(); }

  // Puts the player form's controls of `view` (found by their object names: m_ChannelView and its
  // ChannelLabel1..3, m_SingerView with m_PhotoView and NoteLabel, reflectionView, SongLabel,
  // PlayTimeLabel, VolumeSlider, PauseButton, SkipButton, FavButton, ChannelSelectButton, OptionButton)
  // in these frames. A control the view lacks is skipped.
  void ApplyTo(QWidget* view) const;
};

}  // namespace lumitune::ui
