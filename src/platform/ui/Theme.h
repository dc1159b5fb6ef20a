#pragma once
#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QString>

class QApplication;
class QPainter;
class QRectF;

namespace lumitune::ui {

// The look every screen shares: one CJK font for all texts, white text on a deep blue-grey gradient.
// Sizes are in points of the phone screen, which are Qt's device-independent pixels.
class Theme {
 public:
  static QString FontFamily();       // "WenQuanYi Micro Hei"
  static QString DigitsFontFamily();  // its monospaced cut, for digits that must not jump (the time)
  static QFont Font(int pixelSize, bool bold = false);
  static QFont DigitsFont(int pixelSize);

  static QColor TextColor();      // white
  static QColor DimTextColor();   // the neighbours of the current channel, secondary texts
  static QColor AccentColor();    // highlighted icons, the marked row
  static QColor PanelColor();     // alerts, sheets and bars

  static QLinearGradient BackgroundGradient(const QRectF& rect);
  static void PaintBackground(QPainter& painter, const QRectF& rect);

  // Application font and palette (white texts, dark windows); call once after QApplication exists.
  static void Apply(QApplication& app);
};

}  // namespace lumitune::ui
