/*
 * Draws and sizes a push button from one table of looks, picked by the kind fixed at construction.
 * The constructor takes its font size from the table, sizeHint measures the text in that font, and
 * paintEvent looks the colours up again at each repaint, so the kind is all that is stored. Focus,
 * clicks and the pressed state come from QPushButton.
 */
#include "platform/ui/PanelButton.h"

#include <QKeyEvent>

#include "platform/ui/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace lumitune::ui {

namespace {

struct Look {
  QColor top, bottom, pressed, border, text;
  qreal radius;
  int height;
  int fontSize;
};

Look LookOf(PanelButton::Kind kind) {
  switch (kind) {
    case PanelButton::AlertButton:
      return {QColor(255, 255, 255, 40), QColor(255, 255, 255, 18), QColor(120, 196, 255, 120),
              QColor(255, 255, 255, 80), QColor(255, 255, 255), 8, 40, 16};
    case PanelButton::SheetButton:
      return {QColor(244, 247, 250), QColor(213, 221, 230), QColor(159, 211, 255), QColor(0, 0, 0, 90),
              QColor(20, 32, 46), 9, 44, 17};
    case PanelButton::SheetDestructive:
      return {QColor(217, 83, 79), QColor(168, 50, 46), QColor(238, 107, 102), QColor(0, 0, 0, 90),
              QColor(255, 255, 255), 9, 44, 17};
    case PanelButton::SheetCancel:
      return {QColor(59, 70, 87), QColor(38, 46, 58), QColor(90, 107, 131), QColor(0, 0, 0, 110),
              QColor(255, 255, 255), 9, 44, 17};
    case PanelButton::BarButton:
      return {QColor(93, 117, 149), QColor(59, 80, 109), QColor(44, 61, 85), QColor(0, 0, 0, 120),
              QColor(255, 255, 255), 6, 30, 14};
  }
  return {};
}

}  // namespace

PanelButton::PanelButton(const QString& text, Kind kind, QWidget* parent) : QPushButton(text, parent), kind_(kind) {
  setFont(Theme::Font(LookOf(kind).fontSize, true));
  // Tab reaches it; a tap leaves the focus where it was.
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize PanelButton::sizeHint() const {
  const QFontMetrics metrics(font());
  // The 24 leaves 12 points on each side of the text, more than the 6-point inset paintEvent draws
  // it with. The look's height is a minimum: an alert button stays 40 high until its font's line
  // height passes 32.
  return QSize(metrics.horizontalAdvance(text()) + 24, std::max(LookOf(kind_).height, metrics.height() + 8));
}

QSize PanelButton::minimumSizeHint() const { return sizeHint(); }

void PanelButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    event->accept();
    // A held key sends repeats. They are accepted too, so they do not travel on to the parent, but
    // only the first press clicks.
    if (!event->isAutoRepeat()) click();
    return;
  }
  QPushButton::keyPressEvent(event);
}

void PanelButton::paintEvent(QPaintEvent*) {
  const Look look = LookOf(kind_);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The border is 1 point wide and centred on the path, so half a point of inset keeps its outer
  // half from being cut off at the widget's edge.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), look.radius, look.radius);
  if (isDown()) {
    painter.fillPath(path, look.pressed);
  } else {
    QLinearGradient fill(0, 0, 0, height());
    fill.setColorAt(0, look.top);
    fill.setColorAt(1, look.bottom);
    painter.fillPath(path, fill);
  }
  painter.setPen(QPen(look.border, 1));
  painter.drawPath(path);
  painter.setPen(isEnabled() ? look.text : QColor(look.text.red(), look.text.green(), look.text.blue(), 110));
  painter.setFont(font());
  painter.drawText(rect().adjusted(6, 0, -6, 0), Qt::AlignCenter | Qt::TextWordWrap, text());
}

}  // namespace lumitune::ui
