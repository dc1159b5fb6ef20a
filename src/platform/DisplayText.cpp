#include "platform/DisplayText.h"

namespace lumitune {

QString DisplayText(const QString& text, int maxChars) {
  QString out = text.left(maxChars + 1);
  for (QChar& c : out)
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
      c = QLatin1Char(' ');
  if (out.size() > maxChars) {
    out.truncate(maxChars - 1);
    if (!out.isEmpty() && out.back().isHighSurrogate()) out.chop(1);  // never half a character
    out += QChar(0x2026);
  }
  return out;
}

QString PlainToolTip(const QString& text, int maxChars) {
  // pre-wrap keeps runs of spaces as they are, as a plain text would show them.
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + DisplayText(text, maxChars).toHtmlEscaped() +
         QStringLiteral("</p>");
}

}  // namespace lumitune
