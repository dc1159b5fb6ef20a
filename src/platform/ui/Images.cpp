#include "platform/ui/Images.h"

#include "base/Log.h"

#include <QFile>

#include <mutex>

// Resources compiled into a static library need an explicit init call, and it must sit outside any namespace.
static void InitImageResources() { Q_INIT_RESOURCE(lumitune_images); }

namespace lumitune::ui {

namespace {

constexpr qreal kImageScale = 2.0;  // the PNGs are rendered at twice their size in points

void EnsureResources() {
  static std::once_flag once;
  std::call_once(once, InitImageResources);
}

}  // namespace

QString ImagePath(const QString& fileName) { return QStringLiteral(":/images/") + fileName; }

QImage LoadImage(const QString& fileName) {
  EnsureResources();
  QImage image(ImagePath(fileName));
  if (image.isNull()) {
    Log(StringPrintf("image not found %s", fileName.toUtf8().constData()));
    return image;
  }
  image.setDevicePixelRatio(kImageScale);
  return image;
}

QPixmap LoadPixmap(const QString& fileName) {
  QImage image = LoadImage(fileName);
  return image.isNull() ? QPixmap() : QPixmap::fromImage(std::move(image));
}

}  // namespace lumitune::ui
