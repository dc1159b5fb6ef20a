// The finger on the player screen: the photo band (next and previous song, turning the photo over)
// and the channel band (dragged along by the finger; next and previous channel), read from the
// touches of the main view.
#include <cmath>

#include "platform/ui/ModalPresentation.h"
#include "platform/ui/SlideTransition.h"
#include "player/PlayerViewController.h"
#include "ui_PlayerViewController.h"

namespace lumitune {
namespace {

constexpr int kBandRestX = 15;
constexpr qreal kSwipe = 60;

// The top edge of a view in the main view's points, in whole points as its frame has them.
int TopIn(const QWidget* view, const QWidget* main) { return view->mapTo(main, QPoint(0, 0)).y(); }

// Inside a frame as the touch screen counts it: the far edges belong to the neighbour.
bool Inside(const QRect& frame, QPointF p) {
  return p.x() >= frame.x() && p.x() < frame.x() + frame.width() && p.y() >= frame.y() &&
         p.y() < frame.y() + frame.height();
}

// Back at rest at once; the picture glides there.
void PutAtRest(QWidget* band) { ui::SlideTransition::Run(band, QPoint(kBandRestX, band->y())); }

}  // namespace

void PlayerViewController::touchesBegan(QPointF point) {
  gestureStartPoint = point;
  m_LastTouchPoint = point;
  m_TouchArea = 0;
  // A band still gliding back is put in its place before the finger takes it again.
  if (ui::Transition* glide = ui::Transition::RunningOn(ui->m_ChannelView)) glide->Finish();
  // What falls through the chooser while it covers the player is not the player's.
  if (ui::ModalPresentation::PresentedScreen(m_View) != nullptr) return;
  const int yp = TopIn(ui->m_PhotoView, m_View);
  const int yc = TopIn(ui->m_ChannelView, m_View);
  const qreal y = point.y();
  // The photo band first: it wins where the two overlap.
  if (yp - 30 < y && y < yp + 200) {
    m_TouchArea = 1;
  } else if (yc - 20 < y && y < yc + 80) {
    m_TouchArea = 2;
  }
}

void PlayerViewController::touchesMoved(QPointF point) {
  if (m_TouchArea == 1) {
    const int yp = TopIn(ui->m_PhotoView, m_View);
    if (point.y() < yp - 30 || point.y() > yp + 200) m_TouchArea = 0;
    return;
  }
  if (m_TouchArea != 2) return;
  QWidget* band = ui->m_ChannelView;
  // Leaving upwards ends the gesture, but this move still drags the band and may still fire.
  if (point.y() < TopIn(band, m_View) - 20) m_TouchArea = 0;
  if (point.x() != m_LastTouchPoint.x()) {
    // The band moves in whole points; the fraction left over waits in m_LastTouchPoint for the next
    // move, so the band never drifts away from the finger.
    const long step = std::lround(point.x() - m_LastTouchPoint.x());
    if (step != 0) {
      band->move(band->x() + static_cast<int>(step), band->y());
      m_LastTouchPoint = QPointF(m_LastTouchPoint.x() + static_cast<qreal>(step), point.y());
    }
  }
  const qreal dx = point.x() - gestureStartPoint.x();
  if (dx <= -kSwipe || dx >= kSwipe) {
    // One change per swipe, the moment it reaches the threshold: the rest of this touch is ignored.
    PutAtRest(band);
    m_TouchArea = 0;
    core_->StepChannel(dx <= -kSwipe ? 1 : -1);
  }
}

void PlayerViewController::touchesEnded(QPointF point) {
  const std::int32_t area = m_TouchArea;
  if (area != 1 && area != 2) return;
  // Cleared before acting: a channel change blocks while its song list is fetched.
  m_TouchArea = 0;
  const qreal dx = point.x() - gestureStartPoint.x();
  const bool tap = -kSwipe < dx && dx < kSwipe;
  if (area == 1) {
    if (tap) {
      TurnPhoto();
    } else if (dx <= -kSwipe) {
      core_->PlayNextSong();
    } else {
      core_->PlayPrevSong();
    }
    return;
  }
  QWidget* band = ui->m_ChannelView;
  if (band->x() != kBandRestX) PutAtRest(band);
  std::int32_t step = 0;
  if (tap) {
    // Where the finger was lifted, over the band back at rest.
    const QPointF inBand = band->mapFrom(m_View, point);
    if (Inside(ui->ChannelLabel1->geometry(), inBand)) {
      step = -1;
    } else if (Inside(ui->ChannelLabel3->geometry(), inBand)) {
      step = 1;
    }
  } else {
    step = dx <= -kSwipe ? 1 : -1;
  }
  if (step == 0) return;
  core_->StepChannel(step);
}

}  // namespace lumitune
