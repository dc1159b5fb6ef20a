/*
 * Draws a ring of spokes and turns it with an endlessly looping animation from 0 to 360 degrees.
 * The animation's value is rounded down to whole spokes into angle_, which is all that paintEvent
 * reads of the motion. Starting and stopping also control visibility, depending on
 * hidesWhenStopped_.
 */
#include "platform/ui/ActivityIndicator.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace lumitune::ui {

namespace {
constexpr int kSpokes = 12;
constexpr int kTurnMs = 1000;
}  // namespace

ActivityIndicator::ActivityIndicator(Style style, QWidget* parent)
    : QWidget(parent), style_(style), spin_(new QVariantAnimation(this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  resize(sizeHint());
  spin_->setStartValue(0.0);
  spin_->setEndValue(360.0);
  spin_->setDuration(kTurnMs);
  spin_->setLoopCount(-1);
  connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const qreal step = 360.0 / kSpokes;
    // With 12 spokes a step is 30 degrees, so a value of 100 gives floor(3.33) * 30 = 90.
    const qreal angle = std::floor(value.toReal() / step) * step;
    if (angle == angle_) return;  // repaint only when the ring moves on by a spoke
    angle_ = angle;
    update();
  });
  if (hidesWhenStopped_) hide();
}

ActivityIndicator::~ActivityIndicator() = default;

void ActivityIndicator::StartAnimating() {
  // A second start leaves the running turn alone, so the ring does not jump back.
  if (spin_->state() != QAbstractAnimation::Running) spin_->start();
  show();
}

void ActivityIndicator::StopAnimating() {
  spin_->stop();
  angle_ = 0;
  if (hidesWhenStopped_) hide();
  update();
}

bool ActivityIndicator::IsAnimating() const { return spin_->state() == QAbstractAnimation::Running; }

void ActivityIndicator::SetHidesWhenStopped(bool hides) {
  hidesWhenStopped_ = hides;
  if (hides && !IsAnimating()) hide();
}

QSize ActivityIndicator::sizeHint() const { return style_ == WhiteLarge ? QSize(37, 37) : QSize(20, 20); }

void ActivityIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal side = std::min(width(), height());
  const QColor base = style_ == Gray ? QColor(128, 128, 128) : QColor(255, 255, 255);
  const qreal outer = side / 2;
  const qreal inner = outer * 0.45;
  QPen pen(base, std::max(1.5, side / 11), Qt::SolidLine, Qt::RoundCap);
  painter.translate(width() / 2.0, height() / 2.0);
  // The ring turns a whole spoke at a time, as the phone's did, so no spoke is ever drawn between places.
  painter.rotate(angle_);
  for (int i = 0; i < kSpokes; ++i) {
    QColor c = base;
    // Opacity falls from 1.0 at the first spoke through 0.6 at i = 6 to about 0.27 at the last.
    c.setAlphaF(1.0 - 0.8 * i / kSpokes);
    pen.setColor(c);
    painter.setPen(pen);
    // Ends half a pen width early, so the round cap stays inside the widget.
    painter.drawLine(QPointF(0, -inner), QPointF(0, -(outer - pen.widthF() / 2)));
    // Turning backwards puts the fainter spokes behind the bright one as the ring moves clockwise.
    painter.rotate(-360.0 / kSpokes);
  }
}

}  // namespace lumitune::ui
