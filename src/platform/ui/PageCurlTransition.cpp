#include "platform/ui/PageCurlTransition.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace lumitune::ui {

namespace {

// The half-plane {p : (p - origin) . u >= s} as a polygon large enough for any view.
QPainterPath HalfPlane(const QPointF& origin, const QPointF& u, qreal s, qreal reach) {
  const QPointF q = origin + u * s;
  const QPointF v(-u.y(), u.x());
  QPainterPath path;
  path.moveTo(q + v * reach);
  path.lineTo(q - v * reach);
  path.lineTo(q - v * reach + u * reach);
  path.lineTo(q + v * reach + u * reach);
  path.closeSubpath();
  return path;
}

}  // namespace

PageCurlTransition::PageCurlTransition(QWidget* view, Direction direction, int durationMs, const QEasingCurve& curve)
    : Transition(view, durationMs, curve), direction_(direction) {}

PageCurlTransition* PageCurlTransition::Run(QWidget* view, const std::function<void()>& change, Direction direction,
                                            int durationMs, const QEasingCurve& curve) {
  if (!view) {
    if (change) change();
    return nullptr;
  }
  auto* curl = new PageCurlTransition(view, direction, durationMs, curve);
  curl->Begin(change);
  return curl;
}

QPixmap PageCurlTransition::Snapshot() const {
  QWidget* view = View();
  if (!view) return QPixmap();
  QWidget* window = view->window();
  return window->grab(QRect(view->mapTo(window, QPoint(0, 0)), view->size()));
}

void PageCurlTransition::Paint(QPainter& painter, const QRectF& r, qreal progress) {
  // Curling up lifts the old page off the new one; curling down is the same film run backwards with
  // the new look as the page.
  const bool up = direction_ == CurlUp;
  const QPixmap& page = up ? before_ : after_;
  const QPixmap& under = up ? after_ : before_;
  const qreal lifted = up ? progress : 1 - progress;

  // The fold runs across the page, moving from the bottom-right corner towards the top-left one.
  QPointF u(-0.35, -1.0);
  u /= std::hypot(u.x(), u.y());
  const QPointF origin = r.bottomRight();
  const qreal length = QPointF::dotProduct(r.topLeft() - origin, u);
  const qreal s = lifted * length;
  const qreal reach = 4 * (r.width() + r.height());

  QPainterPath bounds;
  bounds.addRect(r);
  const QPainterPath flat = bounds.intersected(HalfPlane(origin, u, s, reach));
  // Both sides cut from the bounds directly: a subtraction leaves hairline slivers along shared edges.
  const QPainterPath curled = bounds.intersected(HalfPlane(origin, -u, -s, reach));

  painter.drawPixmap(r, under, QRectF(under.rect()));

  // Shadow the flap casts on the uncovered page.
  if (s > 0) {
    painter.save();
    painter.setClipPath(curled);
    const QPointF fold = origin + u * s;
    QLinearGradient shade(fold, fold - u * 24);
    shade.setColorAt(0, QColor(0, 0, 0, 110));
    shade.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(r, shade);
    painter.restore();
  }

  painter.save();
  painter.setClipPath(flat);
  painter.drawPixmap(r, page, QRectF(page.rect()));
  painter.restore();

  if (s <= 0) return;
  // The flap: the lifted part mirrored over the fold, its back a pale wash over the mirrored print.
  const qreal k = QPointF::dotProduct(origin, u) + s;
  const QTransform mirror(1 - 2 * u.x() * u.x(), -2 * u.x() * u.y(), -2 * u.x() * u.y(), 1 - 2 * u.y() * u.y(),
                          2 * k * u.x(), 2 * k * u.y());
  painter.save();
  painter.setClipPath(bounds);
  painter.setTransform(mirror, true);
  painter.setClipPath(curled, Qt::IntersectClip);
  painter.drawPixmap(r, page, QRectF(page.rect()));
  const QPointF fold = origin + u * s;
  QLinearGradient back(fold, fold - u * std::max<qreal>(s, 1));
  back.setColorAt(0, QColor(250, 250, 252, 235));
  back.setColorAt(0.15, QColor(255, 255, 255, 215));
  back.setColorAt(1, QColor(205, 210, 218, 225));
  painter.fillRect(r, back);
  painter.restore();
}

}  // namespace lumitune::ui
