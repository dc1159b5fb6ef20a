#pragma once
#include <QByteArray>
#include <QString>

namespace lumitune {

// Covers as files that other programs can open. The URL cache keeps replies in Qt's own record format
// (and only while fresh), so the desktop's media controls get a plain image file of their own instead.
class CoverArtFile {
 public:
  static constexpr int kKept = 16;  // the newest covers stay; older ones are removed
  static constexpr qsizetype kMaxBytes = 4 * 1024 * 1024;  // a larger "cover" is not written

  explicit CoverArtFile(QString directory);

  // Writes the image bytes once under a name made from their content and returns the file's file://
  // address; empty when the bytes are no known image format, are more than kMaxBytes or cannot be
  // written (logged). A new name
  // per picture, because desktops keep what they loaded from an address.
  QString Write(const QByteArray& image);

 private:
  void RemoveOld();

  QString directory_;
};

}  // namespace lumitune
