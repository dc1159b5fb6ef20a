/*
 * Draws the built-in vector pictures into images at the size and pixel ratio they are needed at. A
 * name becomes a resource path, and the picture parsed from it is kept for the rest of the run.
 * RenderImage rasterises that parsed picture, and both the loading functions and ImageCache go
 * through it. ImageCache adds a second level on top, holding the last raster so that repeated
 * paints at one size need no drawing.
 */
#include "platform/ui/Images.h"

#include "base/Log.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPaintEngine>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <memory>
#include <mutex>

// Resources compiled into a static library need an explicit init call, and it must sit outside any namespace.
static void InitImageResources() { Q_INIT_RESOURCE(lumitune_images); }

namespace lumitune::ui {

namespace {

void EnsureResources() {
  static std::once_flag once;
  std::call_once(once, InitImageResources);
}

// One parsed picture per name (a few kilobytes each), parsed on first use; main thread only.
QSvgRenderer* Renderer(const QString& fileName) {
  // Entries are never removed, so the raw pointers handed out stay valid while the program runs.
  static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
  auto it = renderers.find(fileName);
  if (it == renderers.end()) {
    EnsureResources();
    std::shared_ptr<QSvgRenderer> renderer;
    if (QFile::exists(ImagePath(fileName))) {
      renderer = std::make_shared<QSvgRenderer>(ImagePath(fileName));
      if (!renderer->isValid()) renderer.reset();
    }
    // A missing or unreadable picture is stored as null too, so its file is looked for only once.
    it = renderers.insert(fileName, renderer);
  }
  return it->get();
}

}  // namespace

QString ImagePath(const QString& fileName) {
  // Only a trailing ".png" is cut: "app_play.png" and "app_play" both give
  // ":/images/app_play.svg".
  QString base = fileName;
  if (base.endsWith(QLatin1String(".png"))) base.chop(4);
  return QStringLiteral(":/images/") + base + QStringLiteral(".svg");
}

QSize ImagePointSize(const QString& fileName) {
  QSvgRenderer* renderer = Renderer(fileName);
  return renderer ? renderer->defaultSize() : QSize();
}

QImage RenderImage(const QString& fileName, QSizeF points, qreal devicePixelRatio) {
  QSvgRenderer* renderer = Renderer(fileName);
  if (!renderer) {
    Log(StringPrintf("image not found %s", fileName.toUtf8().constData()));
    return QImage();
  }
  const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  // 25 points at ratio 1.5 are 37.5, so 38 pixels. The small subtraction stops rounding noise from
  // adding a pixel: 66.0000000001 stays 66.
  const QSize pixels(static_cast<int>(std::ceil(points.width() * ratio - 1e-6)),
                     static_cast<int>(std::ceil(points.height() * ratio - 1e-6)));
  if (pixels.isEmpty()) return QImage();
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer->render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
  }
  // Set only after drawing. With the ratio already on the image the painter would count in points,
  // and a rect given in pixels would come out too large.
  image.setDevicePixelRatio(ratio);
  return image;
}

QImage LoadImage(const QString& fileName) {
  const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  return RenderImage(fileName, ImagePointSize(fileName), ratio);
}

QPixmap LoadPixmap(const QString& fileName) {
  QImage image = LoadImage(fileName);
  return image.isNull() ? QPixmap() : QPixmap::fromImage(std::move(image));
}

qreal PaintedRatio(QPainter& painter) {
  QPaintEngine* engine = painter.paintEngine();
  QPaintDevice* device = engine != nullptr ? engine->paintDevice() : painter.device();
  return device != nullptr ? device->devicePixelRatioF() : 1.0;
}

void ImageCache::SetName(const QString& fileName) {
  if (fileName == name_) return;
  name_ = fileName;
  // The null image is what makes the next At() draw, even at an unchanged size.
  image_ = QImage();
  ratio_ = 0;
}

// The reference is to the cache's own image, so a later At() or SetName() can change what it
// shows. A failed drawing stays null and is tried again on each call.
const QImage& ImageCache::At(QSizeF points, qreal devicePixelRatio) {
  if (name_.isEmpty()) {
    image_ = QImage();
  } else if (image_.isNull() || points != points_ || devicePixelRatio != ratio_) {
    points_ = points;
    ratio_ = devicePixelRatio;
    image_ = RenderImage(name_, points, devicePixelRatio);
  }
  return image_;
}

}  // namespace lumitune::ui
