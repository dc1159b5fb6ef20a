/*
 * Takes a picture of a view, hands the actual move to Begin, and paints the picture at an offset
 * from the final place that shrinks to nothing as progress reaches 1.
 */
#include "platform/ui/SlideTransition.h"

#include <QPainter>

namespace lumitune::ui {

SlideTransition::SlideTransition(QWidget* view, QPoint from, int durationMs)
    : Transition(view, durationMs, QEasingCurve(QEasingCurve::OutCubic)), from_(from) {}

SlideTransition* SlideTransition::Run(QWidget* view, QPoint to, int durationMs) {
  if (!view) return nullptr;
  // Ends a running transition before the position is read below, both for the comparison and as
  // the new slide's start.
  if (Transition* running = RunningOn(view)) running->Finish();
  if (view->pos() == to) return nullptr;
  auto* slide = new SlideTransition(view, view->pos(), durationMs);
  // A plain grab fills the view's ground with the window colour; a band over a gradient would slide
  // as a dark box.
  const qreal ratio = view->devicePixelRatioF();
  slide->picture_ = QPixmap(view->size() * ratio);
  slide->picture_.setDevicePixelRatio(ratio);
  slide->picture_.fill(Qt::transparent);
  view->render(&slide->picture_, QPoint(), QRegion(), QWidget::DrawChildren);
  slide->Begin([view, to] { view->move(to); });
  return slide;
}

QRect SlideTransition::OverlayRect() const {
  if (!View()) return QRect();
  const QRect now = View()->geometry();
  return now.united(QRect(from_, now.size()));
}

void SlideTransition::Paint(QPainter& painter, const QRectF& viewRect, qreal progress) {
  // Moved from x 75 to x 15, the picture is drawn 60 points right of the view at progress 0, 30 at
  // 0.5 and 0 at 1.
  const QPointF back = QPointF(from_ - View()->pos()) * (1.0 - progress);
  painter.drawPixmap(viewRect.topLeft() + back, picture_);
}

}  // namespace lumitune::ui
