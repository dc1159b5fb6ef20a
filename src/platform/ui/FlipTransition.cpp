#include "platform/ui/FlipTransition.h"

#include <QPainter>
#include <QtMath>

namespace lumitune::ui {

namespace {
// Eye distance as a multiple of the view's width: close enough that the near edge grows visibly.
constexpr qreal kEyeDistance = 2.5;
}  // namespace

FlipTransition::FlipTransition(QWidget* view, Direction direction, int durationMs, const QEasingCurve& curve)
    : Transition(view, durationMs, curve), direction_(direction) {}

FlipTransition* FlipTransition::Run(QWidget* view, const std::function<void()>& change, Direction direction,
                                    int durationMs, const QEasingCurve& curve) {
  if (!view) {
    if (change) change();
    return nullptr;
  }
  auto* flip = new FlipTransition(view, direction, durationMs, curve);
  flip->Begin(change);
  return flip;
}

QRect FlipTransition::OverlayRect() const {
  if (!View()) return QRect();
  // The near edge swells past the view's bounds while turning; leave room for it.
  const QRect g = View()->geometry();
  const int dx = qCeil(g.width() * 0.1) + 2;
  const int dy = qCeil(g.height() * 0.2) + 2;
  return g.adjusted(-dx, -dy, dx, dy);
}

void FlipTransition::Paint(QPainter& painter, const QRectF& viewRect, qreal progress) {
  const bool firstHalf = progress < 0.5;
  const QPixmap& side = firstHalf ? before_ : after_;
  qreal angle = progress * M_PI;          // 0 .. pi across the whole turn
  if (!firstHalf) angle -= M_PI;          // the new side comes in from -pi/2 to 0
  if (direction_ == FromLeft) angle = -angle;
  const qreal c = qCos(angle);
  if (qAbs(c) < 1e-3) return;  // edge-on: nothing to see
  const qreal d = kEyeDistance * std::max<qreal>(viewRect.width(), 1);
  // Rotation about the vertical axis through the centre, then perspective division: a point at x from
  // the centre ends at z = x sin(angle), and both coordinates scale by d / (d - z).
  const QTransform perspective(c, 0, -qSin(angle) / d, 0, 1, 0, 0, 0, 1);
  const QPointF centre = viewRect.center();
  const QTransform t = QTransform::fromTranslate(-centre.x(), -centre.y()) * perspective *
                       QTransform::fromTranslate(centre.x(), centre.y());
  painter.setTransform(t);
  painter.drawPixmap(viewRect, side, QRectF(side.rect()));
}

}  // namespace lumitune::ui
