/*
 * Supplies the shared fonts, colours and background gradient, and installs them as Qt's
 * application-wide defaults. No state is kept: each call builds a new value. Apply hands the base
 * font and a palette made from these colours to the application, while code that paints for itself
 * asks for single values or calls PaintBackground.
 */
#include "platform/ui/Theme.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>

namespace lumitune::ui {

QString Theme::FontFamily() { return QStringLiteral("WenQuanYi Micro Hei"); }

QString Theme::DigitsFontFamily() { return QStringLiteral("WenQuanYi Micro Hei Mono"); }

QFont Theme::Font(int pixelSize, bool bold) {
  QFont font(FontFamily());
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

QFont Theme::DigitsFont(int pixelSize) {
  QFont font(DigitsFontFamily());
  font.setPixelSize(pixelSize);
  // The hint matters when the named family is missing: Qt then prefers another fixed-width font.
  font.setStyleHint(QFont::Monospace);
  return font;
}

QColor Theme::TextColor() { return QColor(255, 255, 255); }
QColor Theme::DimTextColor() { return QColor(158, 170, 186); }
QColor Theme::AccentColor() { return QColor(120, 196, 255); }
QColor Theme::PanelColor() { return QColor(30, 40, 54); }

QLinearGradient Theme::BackgroundGradient(const QRectF& rect) {
  QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
  gradient.setColorAt(0.0, QColor(46, 62, 84));
  gradient.setColorAt(0.55, QColor(26, 36, 50));
  gradient.setColorAt(1.0, QColor(12, 17, 25));
  return gradient;
}

// The gradient spans exactly the given rect, so pass the whole area, not just a dirty part. For a
// height of 480 the middle stop falls at 264.
void Theme::PaintBackground(QPainter& painter, const QRectF& rect) { painter.fillRect(rect, BackgroundGradient(rect)); }

void Theme::Apply(QApplication& app) {
  app.setFont(Font(15));
  // Starting from the current palette keeps the roles not set below.
  QPalette palette = app.palette();
  const QColor panel = PanelColor();
  palette.setColor(QPalette::Window, QColor(20, 28, 39));
  palette.setColor(QPalette::WindowText, TextColor());
  palette.setColor(QPalette::Base, panel);
  palette.setColor(QPalette::AlternateBase, panel.lighter(115));
  palette.setColor(QPalette::Text, TextColor());
  palette.setColor(QPalette::Button, panel.lighter(130));
  palette.setColor(QPalette::ButtonText, TextColor());
  palette.setColor(QPalette::Highlight, QColor(60, 96, 140));
  palette.setColor(QPalette::HighlightedText, TextColor());
  palette.setColor(QPalette::PlaceholderText, DimTextColor());
  palette.setColor(QPalette::ToolTipBase, panel);
  palette.setColor(QPalette::ToolTipText, TextColor());
  app.setPalette(palette);
}

}  // namespace lumitune::ui
