#include "platform/Directories.h"

#include <QDir>
#include <QStandardPaths>

#include "base/Log.h"

namespace lumitune {
namespace {

// QStandardPaths follows the XDG rules: the variable when it holds an absolute path, else under $HOME.
QString Made(const QString& path) {
  if (!QDir().mkpath(path)) Log("cannot make the folder " + path.toStdString());
  return path;
}

}  // namespace

QString DocumentsDirectory() {
  return Made(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/lumitune"));
}

QString UrlCacheDirectory() {
  return Made(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
              QStringLiteral("/lumitune/urlcache"));
}

}  // namespace lumitune
