#pragma once
#include <QHash>
#include <QNetworkDiskCache>
#include <QUrl>

namespace lumitune {

// The URL cache: a QNetworkDiskCache that keeps only replies with an explicit freshness lifetime
// (Cache-Control max-age or Expires), and only while they are fresh. Qt would also store replies with
// no freshness information and answer some of them (a Last-Modified with a Date) from the cache on
// heuristic grounds; song lists and logs of a service that sends no cache fields must reach it.
//
// No entry is larger than maximumItemBytes: a reply announcing more is not stored, and one that grows
// past it while stored is dropped when Qt hands it over.
class FreshDiskCache : public QNetworkDiskCache {
 public:
  using QNetworkDiskCache::QNetworkDiskCache;

  QNetworkCacheMetaData metaData(const QUrl& url) override;
  void updateMetaData(const QNetworkCacheMetaData& metaData) override;
  QIODevice* prepare(const QNetworkCacheMetaData& metaData) override;
  void insert(QIODevice* device) override;
  bool remove(const QUrl& url) override;

  qint64 maximumItemBytes() const { return maximumItemBytes_; }
  void setMaximumItemBytes(qint64 bytes) { maximumItemBytes_ = bytes; }

  // A 200 reply that names its own lifetime and has not outlived it.
  static bool IsStorable(const QNetworkCacheMetaData& metaData);

 private:
  qint64 maximumItemBytes_ = 4 * 1024 * 1024;
  QHash<QIODevice*, QUrl> preparing_;  // devices handed out by prepare, until inserted or removed
};

}  // namespace lumitune
