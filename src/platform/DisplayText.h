#pragma once
#include <QString>

namespace lumitune {

// Texts from the service (a title, a channel name) on the screen and on the desktop's controls.
constexpr int kDisplayTextMaxChars = 200;

// One line of at most maxChars characters: control characters (line breaks included) become spaces and
// a longer text ends in "…". For a label set to Qt::PlainText, a chooser row, the desktop's metadata.
QString DisplayText(const QString& text, int maxChars = kDisplayTextMaxChars);

// A tooltip shows rich text whenever the text looks like markup (an <img> tag would have Qt load any
// file it names): this gives DisplayText(text) as rich text that shows every character as it is.
QString PlainToolTip(const QString& text, int maxChars = kDisplayTextMaxChars);

}  // namespace lumitune
