#include "platform/CoverArtFile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "base/FileUtil.h"
#include "base/Log.h"

namespace lumitune {
namespace {

// The file name extension for the picture's format, by its first bytes; null when not a picture.
const char* Extension(const QByteArray& b) {
  if (b.startsWith("\x89PNG\r\n\x1a\n")) return "png";
  if (b.startsWith("\xff\xd8\xff")) return "jpg";
  if (b.startsWith("GIF87a") || b.startsWith("GIF89a")) return "gif";
  // RIFF also wraps other formats such as WAV, so bytes 8 to 11 must read WEBP as well.
  if (b.size() >= 12 && b.startsWith("RIFF") && b.mid(8, 4) == "WEBP") return "webp";
  if (b.startsWith("BM")) return "bmp";
  return nullptr;
}

}  // namespace

CoverArtFile::CoverArtFile(QString directory) : directory_(std::move(directory)) {}

QString CoverArtFile::Write(const QByteArray& image) {
  const char* extension = Extension(image);
  if (extension == nullptr || directory_.isEmpty()) return {};
  if (image.size() > kMaxBytes) {
    Log(StringPrintf("cover not written: %lld bytes, more than a cover may hold", static_cast<long long>(image.size())));
    return {};
  }
  const QString name = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha1).toHex()) +
                       QLatin1Char('.') + QLatin1String(extension);
  const QString path = QDir(directory_).filePath(name);
  if (QFileInfo::exists(path)) {
    // Shown again: it counts as new, so that clearing out old covers leaves it alone.
    QFile file(path);
    // ReadWrite opens without truncating, so the picture stays whole; setting the time needs an
    // open file.
    if (file.open(QIODevice::ReadWrite)) file.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
  } else {
    if (!QDir().mkpath(directory_)) {
      Log("cover not written: cannot make the folder " + directory_.toStdString());
      return {};
    }
    std::string error;
    if (!WriteFileAtomically(path.toStdString(), std::string_view(image.constData(), static_cast<std::size_t>(image.size())),
                             &error)) {
      Log("cover not written: " + error);
      return {};
    }
    RemoveOld();
  }
  return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

void CoverArtFile::RemoveOld() {
  const QFileInfoList files = QDir(directory_).entryInfoList(QDir::Files, QDir::Time);  // newest first
  // Index kKept is the first one too many: with 17 files only files[16], the oldest, goes; with 16
  // or fewer the loop does not run.
  for (qsizetype i = kKept; i < files.size(); ++i) QFile::remove(files[i].absoluteFilePath());
}

}  // namespace lumitune
