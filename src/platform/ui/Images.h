#pragma once
#include <QImage>
#include <QPixmap>
#include <QString>

namespace lumitune::ui {

// The images built into the program, taken by file name as the screens name them ("app_play.png").
// They are drawn at twice their size in points; the images returned carry device-pixel ratio 2, so
// their size in points (deviceIndependentSize) is the size they are meant to show at.

// ":/images/<fileName>".
QString ImagePath(const QString& fileName);
// A null image (and one log line) when there is no such image.
QImage LoadImage(const QString& fileName);
QPixmap LoadPixmap(const QString& fileName);

}  // namespace lumitune::ui
