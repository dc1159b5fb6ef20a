#include "platform/Directories.h"

#include <QDir>

#include "base/Log.h"

namespace lumitune {
namespace {

// The XDG rule: the variable when it holds an absolute path, else the fallback under the home folder.
QString XdgBase(const char* variable, const QString& underHome) {
  const QString value = qEnvironmentVariable(variable);
  if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
  return QDir::homePath() + QLatin1Char('/') + underHome;
}

QString Made(const QString& path) {
  if (!QDir().mkpath(path)) Log("cannot make the folder " + path.toStdString());
  return path;
}

}  // namespace

QString DocumentsDirectory() {
  return Made(XdgBase("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/lumitune"));
}

QString UrlCacheDirectory() {
  return Made(XdgBase("XDG_CACHE_HOME", QStringLiteral(".cache")) + QStringLiteral("/lumitune/urlcache"));
}

QString CoverArtDirectory() {
  return Made(XdgBase("XDG_CACHE_HOME", QStringLiteral(".cache")) + QStringLiteral("/lumitune/covers"));
}

}  // namespace lumitune
