#pragma once
#include <QNetworkDiskCache>

namespace lumitune {

// The URL cache: a QNetworkDiskCache that keeps only replies with an explicit freshness lifetime
// (Cache-Control max-age or Expires), and only while they are fresh. Qt would also store replies with
// no freshness information and answer some of them (a Last-Modified with a Date) from the cache on
// heuristic grounds; song lists and logs of a service that sends no cache fields must reach it.
class FreshDiskCache : public QNetworkDiskCache {
 public:
  using QNetworkDiskCache::QNetworkDiskCache;

  QNetworkCacheMetaData metaData(const QUrl& url) override;
  void updateMetaData(const QNetworkCacheMetaData& metaData) override;
  QIODevice* prepare(const QNetworkCacheMetaData& metaData) override;

  // A 200 reply that names its own lifetime and has not outlived it.
  static bool IsStorable(const QNetworkCacheMetaData& metaData);
};

}  // namespace lumitune
