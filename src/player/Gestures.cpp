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

// Inside a frame as the touch screen counts it: the far edges belong to the neighbour.
bool Inside(const QRect& frame, QPointF p) {
  return p.x() >= frame.x() && p.x() < frame.x() + frame.width() && p.y() >= frame.y() &&
         p.y() < frame.y() + frame.height();
}

// Back at rest at once; the picture glides there.
void PutAtRest(QWidget* band, int restX) { ui::SlideTransition::Run(band, QPoint(restX, band->y())); }

}  // namespace

void PlayerViewController::touchesBegan(QPointF point) {
  gestureStartPoint = point;
  m_LastTouchPoint = point;
  m_TouchArea = 0;
  // A band still gliding back is put in its place before the finger takes it again.
  if (ui::Transition* glide = ui::Transition::RunningOn(ui->m_ChannelView)) glide->Finish();
  // What falls through the chooser while it covers the player is not the player's.
  if (ui::ModalPresentation::PresentedScreen(m_View) != nullptr) return;
  const qreal y = point.y();
  // The photo band first: it wins where the two overlap.
  if (m_Layout.photoBand.Contains(y)) {
    m_TouchArea = 1;
  } else if (m_Layout.channelBand.Contains(y)) {
    m_TouchArea = 2;
  }
}

void PlayerViewController::touchesMoved(QPointF point) {
  if (m_TouchArea == 1) {
    // Its edges still count while the finger moves: only beyond them does the gesture end.
    if (point.y() < m_Layout.photoBand.top || point.y() > m_Layout.photoBand.bottom) m_TouchArea = 0;
    return;
  }
  if (m_TouchArea != 2) return;
  QWidget* band = ui->m_ChannelView;
  // Leaving upwards ends the gesture, but this move still drags the band and may still fire.
  if (point.y() < m_Layout.channelBand.top) m_TouchArea = 0;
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
  const qreal swipe = m_Layout.swipeDistance;
  if (dx <= -swipe || dx >= swipe) {
    // One change per swipe, the moment it reaches the threshold: the rest of this touch is ignored.
    PutAtRest(band, m_Layout.channelRestX);
    m_TouchArea = 0;
    core_->StepChannel(dx <= -swipe ? 1 : -1);
  }
}

void PlayerViewController::touchesEnded(QPointF point) {
  const std::int32_t area = m_TouchArea;
  if (area != 1 && area != 2) return;
  // Cleared before acting: a channel change blocks while its song list is fetched.
  m_TouchArea = 0;
  const qreal dx = point.x() - gestureStartPoint.x();
  const qreal swipe = m_Layout.swipeDistance;
  const bool tap = -swipe < dx && dx < swipe;
  if (area == 1) {
    if (tap) {
      TurnPhoto();
    } else if (dx <= -swipe) {
      core_->PlayNextSong();
    } else {
      core_->PlayPrevSong();
    }
    return;
  }
  QWidget* band = ui->m_ChannelView;
  if (band->x() != m_Layout.channelRestX) PutAtRest(band, m_Layout.channelRestX);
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
    step = dx <= -swipe ? 1 : -1;
  }
  if (step == 0) return;
  core_->StepChannel(step);
}

}  // namespace lumitune
