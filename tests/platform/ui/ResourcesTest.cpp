// The images the screens ask for by name, and the desktop entry.
#include "base/Log.h"
#include "platform/ui/ImageButton.h"
#include "platform/ui/Images.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace lumitune::ui {
namespace {

class ResourcesTest : public test::UiTest {
 protected:
};

// Mean squared difference between neighbouring pixels (alpha and grey of the premultiplied colour): how
// crisp the outlines are. A picture blown up from fewer pixels spreads each edge over more of them.
double Crispness(const QImage& image) {
  const QImage a = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  auto value = [&](int x, int y) {
    const QRgb p = a.pixel(x, y);
    return qAlpha(p) + qGray(p);
  };
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 1; x < a.width(); ++x) {
      const int d = value(x, y) - value(x - 1, y);
      sum += d * d;
    }
  return sum / (a.width() * a.height());
}

TEST_F(ResourcesTest, EveryNamedImageLoadsAtItsSizeInPoints) {
  const struct {
    const char* name;
    QSize points;
  } images[] = {
      {"app_play.png", {44, 44}},   {"app_play2.png", {44, 44}},    {"app_stop.png", {44, 44}},
      {"app_stop2.png", {44, 44}},  {"app_del.png", {44, 44}},      {"app_del2.png", {44, 44}},
      {"app_link.png", {44, 44}},   {"app_link2.png", {44, 44}},    {"noartplaceholder.png", {200, 150}},
      {"list_icon.png", {24, 24}},  {"loadingbutton.png", {44, 44}}, {"stopbutton.png", {44, 44}},
      {"app_next.png", {44, 44}},   {"app_next2.png", {44, 44}},    {"app_channel.png", {44, 44}},
      {"app_channel2.png", {44, 44}}, {"app_option.png", {44, 44}}, {"app_option2.png", {44, 44}},
  };
  for (const auto& image : images) {
    const QString name = QString::fromLatin1(image.name);
    EXPECT_EQ(ImagePointSize(name), image.points) << image.name;
    const QImage loaded = LoadImage(name);
    ASSERT_FALSE(loaded.isNull()) << image.name;
    EXPECT_EQ(loaded.deviceIndependentSize().toSize(), image.points) << image.name;
    // Drawn, not blank.
    EXPECT_GT(Crispness(RenderImage(name, image.points, 2)), 0) << image.name;
  }
  // The highlighted state is a different, brighter picture.
  const QImage normal = LoadImage(QStringLiteral("app_play.png"));
  const QImage highlighted = LoadImage(QStringLiteral("app_play2.png"));
  auto brightness = [](const QImage& image) {
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        sum += c.alphaF() * c.valueF();
      }
    return sum;
  };
  EXPECT_GT(brightness(highlighted), brightness(normal));
}

// The program's drawing of each picture matches librsvg's (the reference renderer) at ratio 2: no
// stroke, fill or style rule lost.
TEST_F(ResourcesTest, PicturesLookAsTheReferenceRendererDrawsThem) {
  const QDir dir(QStringLiteral(LUMITUNE_REFERENCE_IMAGES));
  const QStringList references = dir.entryList({QStringLiteral("*.png")});
  ASSERT_EQ(references.size(), 18);
  for (const QString& file : references) {
    const QImage reference = QImage(dir.filePath(file)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(reference.isNull()) << file.toStdString();
    const QImage drawn = RenderImage(file, ImagePointSize(file), 2);
    ASSERT_EQ(drawn.size(), reference.size()) << file.toStdString();
    // Pixels whose alpha or colour is off by more than a quarter: only antialiasing may differ.
    int off = 0;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x) {
        const QRgb a = drawn.pixel(x, y), b = reference.pixel(x, y);
        const int d = std::max({std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                                std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        off += d > 64 ? 1 : 0;
      }
    EXPECT_LT(off, drawn.width() * drawn.height() / 100) << file.toStdString() << ": " << off << " pixels differ";
  }
}

// Screen scales 1, 2, 3 and 1.5: each picture drawn with as many pixels as the screen has for it, and as
// crisp as a picture drawn at that scale, not a 2x bitmap blown up.
TEST_F(ResourcesTest, PicturesAreDrawnForTheScreensPixelRatio) {
  for (const qreal ratio : {1.0, 2.0, 3.0, 1.5}) {
    for (const char* name : {"app_play.png", "noartplaceholder.png", "list_icon.png"}) {
      const QSize points = ImagePointSize(QString::fromLatin1(name));
      const QImage image = RenderImage(QString::fromLatin1(name), points, ratio);
      ASSERT_FALSE(image.isNull()) << name << " " << ratio;
      EXPECT_EQ(image.size(), QSize(std::ceil(points.width() * ratio), std::ceil(points.height() * ratio)))
          << name << " " << ratio;
      EXPECT_EQ(image.devicePixelRatio(), ratio);
      EXPECT_NEAR(image.deviceIndependentSize().width(), points.width(), 0.5);
    }
    if (ratio > 2) {
      const QImage drawn = RenderImage(QStringLiteral("app_play.png"), {44, 44}, ratio);
      const QImage blownUp = RenderImage(QStringLiteral("app_play.png"), {44, 44}, 2)
                                 .scaled(drawn.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      EXPECT_GT(Crispness(drawn), 1.2 * Crispness(blownUp)) << ratio;
    }
  }
}

// A button and an image view paint their picture with the pixels of what they are painted on: at
// ratio 3 the button's 44 points are 132 crisp pixels, the same as the picture drawn at ratio 3.
TEST_F(ResourcesTest, WidgetsPaintTheirPicturesAtThePaintedDevicesRatio) {
  for (const qreal ratio : {1.0, 1.5, 2.0, 3.0}) {
    ImageButton button;
    button.resize(44, 44);
    button.SetImage(QStringLiteral("app_play.png"), ImageButton::Normal);
    QImage painted(QSize(44, 44) * ratio, QImage::Format_ARGB32_Premultiplied);
    painted.setDevicePixelRatio(ratio);
    painted.fill(Qt::transparent);
    button.render(&painted, QPoint(), QRegion(), QWidget::DrawChildren);
    const QImage expected = RenderImage(QStringLiteral("app_play.png"), {44, 44}, ratio);
    ASSERT_EQ(painted.size(), expected.size());
    int differing = 0;
    for (int y = 0; y < expected.height(); ++y)
      for (int x = 0; x < expected.width(); ++x)
        differing += qAlpha(painted.pixel(x, y)) != qAlpha(expected.pixel(x, y)) ? 1 : 0;
    EXPECT_LT(differing, expected.width() * expected.height() / 100) << ratio;
  }
}

TEST_F(ResourcesTest, UnknownImageIsNullAndLogged) {
  std::vector<std::string> lines;
  LogSink previous = SetLogSink([&](const std::string& line) { lines.push_back(line); });
  EXPECT_TRUE(LoadImage(QStringLiteral("nosuch.png")).isNull());
  EXPECT_TRUE(LoadPixmap(QStringLiteral("nosuch.png")).isNull());
  SetLogSink(previous);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "image not found nosuch.png");
}

TEST_F(ResourcesTest, DesktopEntryValidates) {
  const std::string command = std::string("desktop-file-validate '") + LUMITUNE_DESKTOP_FILE + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace lumitune::ui
