/*
 * Narrows Qt's disk cache to replies that pass IsStorable, tested both when they are stored and
 * when they are looked up. A reply comes in through prepare, which hands out a device to write to,
 * and is completed by insert. In between, preparing_ ties the device to its address, so that
 * insert can drop an entry that has grown too large. Dropping goes through remove, which forgets
 * the device too.
 */
#include "platform/FreshDiskCache.h"

#include <QDateTime>
#include <QIODevice>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace lumitune {
namespace {

bool HasExplicitLifetime(const QNetworkCacheMetaData& metaData) {
  // Needs at least one digit: "public, max-age=3600" matches, a bare "max-age=" does not.
  // "max-age=0" matches as well; whether the time is up is left to the date test in IsStorable.
  static const QRegularExpression maxAge(QStringLiteral("(^|[\\s,])max-age\\s*=\\s*\"?(\\d+)"),
                                         QRegularExpression::CaseInsensitiveOption);
  bool lifetime = false;
  for (const auto& [name, value] : metaData.rawHeaders()) {
    const QByteArray lower = name.toLower();
    if (lower == "expires") lifetime = true;
    if (lower == "cache-control") {
      const QString v = QString::fromLatin1(value);
      if (v.contains(QStringLiteral("no-store"), Qt::CaseInsensitive) ||
          v.contains(QStringLiteral("no-cache"), Qt::CaseInsensitive)) {
        // Returning at once lets a prohibition win over an Expires or max-age already seen.
        return false;
      }
      if (maxAge.match(v).hasMatch()) lifetime = true;
    }
  }
  return lifetime;
}

}  // namespace

bool FreshDiskCache::IsStorable(const QNetworkCacheMetaData& metaData) {
  if (!metaData.isValid() || !metaData.saveToDisk()) return false;
  const QVariant status = metaData.attributes().value(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid() || status.toInt() != 200) return false;
  // Qt turns max-age and Expires into the expiration date when it makes the meta data.
  const QDateTime expires = metaData.expirationDate();
  // A date equal to the present moment already counts as stale.
  return HasExplicitLifetime(metaData) && expires.isValid() && expires > QDateTime::currentDateTimeUtc();
}

QNetworkCacheMetaData FreshDiskCache::metaData(const QUrl& url) {
  QNetworkCacheMetaData stored = QNetworkDiskCache::metaData(url);
  if (stored.isValid() && !IsStorable(stored)) {
    // Gone stale: a fresh load, not a revalidation of something we no longer trust.
    remove(url);
    return {};
  }
  return stored;
}

void FreshDiskCache::updateMetaData(const QNetworkCacheMetaData& metaData) {
  // New headers can end an entry's right to stay, for instance by adding no-store; the stored
  // reply then goes too.
  if (IsStorable(metaData))
    QNetworkDiskCache::updateMetaData(metaData);
  else
    remove(metaData.url());
}

QIODevice* FreshDiskCache::prepare(const QNetworkCacheMetaData& metaData) {
  if (!IsStorable(metaData)) return nullptr;
  for (const auto& [name, value] : metaData.rawHeaders()) {
    bool ok = false;
    // A length that is not a number converts to 0 and would pass the size test, hence the look at
    // ok afterwards. A length of exactly maximumItemBytes_ is accepted.
    if (name.compare("content-length", Qt::CaseInsensitive) == 0 && (value.toLongLong(&ok) > maximumItemBytes_ || !ok))
      return nullptr;
  }
  QIODevice* device = QNetworkDiskCache::prepare(metaData);
  if (device != nullptr) preparing_.insert(device, metaData.url());
  return device;
}

bool FreshDiskCache::remove(const QUrl& url) {
  // Qt cancels an insertion by removing its address: the device goes with it.
  preparing_.removeIf([&url](const auto& entry) { return entry.value() == url; });
  return QNetworkDiskCache::remove(url);
}

void FreshDiskCache::insert(QIODevice* device) {
  // A device that prepare did not record gives an empty address, which skips the size test below.
  const QUrl url = preparing_.take(device);
  if (device->size() > maximumItemBytes_ && url.isValid()) {
    remove(url);  // also cancels the insertion and deletes the device
    return;
  }
  QNetworkDiskCache::insert(device);
}

}  // namespace lumitune
