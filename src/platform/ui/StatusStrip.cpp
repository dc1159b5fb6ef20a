/*
 * Paints a bar with a text at the left, an activity mark right after it and the time in the
 * middle. The time is read afresh at each paint; a single-shot timer repaints the strip and arms
 * itself again for the following minute. The mark is a child widget, so it is placed again
 * whenever the text or the strip's size changes.
 */
#include "platform/ui/StatusStrip.h"

#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Theme.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>
#include <QTimer>

namespace lumitune::ui {

namespace {
constexpr int kMargin = 6;
constexpr int kMarkSize = 14;
}  // namespace

StatusStrip::StatusStrip(QWidget* parent)
    : QWidget(parent), text_(QStringLiteral("Lumitune")), mark_(new ActivityIndicator(ActivityIndicator::White, this)),
      clock_(new QTimer(this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFont(Theme::Font(12, true));
  mark_->setObjectName(QStringLiteral("NetworkActivityIndicator"));
  clock_->setSingleShot(true);
  connect(clock_, &QTimer::timeout, this, [this] {
    update();
    ScheduleClock();
  });
  ScheduleClock();
  resize(sizeHint());
}

void StatusStrip::ScheduleClock() {
  // Wake at the next minute, not every second: the strip shows hours and minutes only.
  const QTime now = QTime::currentTime();
  // At 12:34:50.200 this waits 10000 - 200 + 50 = 9850 ms and aims at 12:35:00.050. The extra 50
  // ms put the wake-up just past the change of minute, so the repaint does not show the old one.
  clock_->start((60 - now.second()) * 1000 - now.msec() + 50);
}

void StatusStrip::SetNetworkActivity(int count) {
  // A negative count is taken as 0, which stops the mark.
  activity_ = std::max(0, count);
  if (activity_ > 0) {
    mark_->StartAnimating();
  } else {
    mark_->StopAnimating();
  }
}

// isHidden asks about the mark itself and not its parents, so the answer does not depend on the
// window being on screen.
bool StatusStrip::IsNetworkActivityShown() const { return mark_->IsAnimating() && !mark_->isHidden(); }

void StatusStrip::SetText(const QString& text) {
  text_ = text;
  PlaceMark();
  update();
}

QString StatusStrip::TimeText() const { return QTime::currentTime().toString(QStringLiteral("HH:mm")); }

QSize StatusStrip::sizeHint() const { return QSize(320, kHeight); }

void StatusStrip::PlaceMark() {
  const int textWidth = QFontMetrics(font()).horizontalAdvance(text_);
  mark_->setGeometry(kMargin + textWidth + 6, (height() - kMarkSize) / 2, kMarkSize, kMarkSize);
}

void StatusStrip::resizeEvent(QResizeEvent*) { PlaceMark(); }

void StatusStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QLinearGradient fill(0, 0, 0, height());
  fill.setColorAt(0, QColor(6, 9, 14));
  fill.setColorAt(1, QColor(16, 22, 31));
  painter.fillRect(rect(), fill);
  painter.setPen(Theme::TextColor());
  painter.drawText(rect().adjusted(kMargin, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text_);
  painter.drawText(rect(), Qt::AlignCenter, TimeText());
}

}  // namespace lumitune::ui
