// Covers keep their shape: a cover fills the photo frame scaled by one factor, centred and cropped to the
// frame, and the reflection under it is made from what the frame shows.
#include "platform/ui/ImageView.h"
#include "platform/ui/Reflection.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumitune::ui {
namespace {

// A cover whose pixels say where they are: red grows with x, green with y (0 at the first pixel, 255
// at the last).
QImage CoordinateCover(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x)
      image.setPixel(x, y, qRgb(x * 255 / (size.width() - 1), y * 255 / (size.height() - 1), 0));
  return image;
}

QImage Painted(QWidget& view) {
  QImage out(view.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  view.render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
  return out;
}

struct CoverCase {
  const char* name;
  QSize cover;
  QSize frame;
};

class CoverTest : public test::UiTest, public ::testing::WithParamInterface<CoverCase> {};

TEST_P(CoverTest, FillsTheFrameWithItsShapeKeptAndCropped) {
  const CoverCase& c = GetParam();
  ImageView view;
  view.resize(c.frame);
  view.SetImage(CoordinateCover(c.cover));
  const QImage shown = Painted(view);

  // One scale for both directions, large enough to cover the frame; the cover's centre on the frame's.
  const double scale = std::max(double(c.frame.width()) / c.cover.width(), double(c.frame.height()) / c.cover.height());
  const double offsetX = (c.cover.width() - c.frame.width() / scale) / 2;
  const double offsetY = (c.cover.height() - c.frame.height() / scale) / 2;
  for (const QPoint at : {QPoint(0, 0), QPoint(c.frame.width() - 1, c.frame.height() - 1),
                          QPoint(c.frame.width() / 2, c.frame.height() / 2), QPoint(c.frame.width() / 4, 3 * c.frame.height() / 4)}) {
    const double sx = offsetX + (at.x() + 0.5) / scale;
    const double sy = offsetY + (at.y() + 0.5) / scale;
    const QRgb p = shown.pixel(at);
    EXPECT_EQ(qAlpha(p), 255) << c.name << " " << at.x() << "," << at.y() << ": the frame is not filled";
    EXPECT_NEAR(qRed(p), sx * 255 / (c.cover.width() - 1), 6) << c.name << " x at " << at.x() << "," << at.y();
    EXPECT_NEAR(qGreen(p), sy * 255 / (c.cover.height() - 1), 6) << c.name << " y at " << at.x() << "," << at.y();
  }

  // The reflection's top row is the bottom row the frame shows (at the top row's opacity, 20.5 / 21).
  const QImage reflection = ReflectedImage(view, 21);
  ASSERT_EQ(reflection.size(), QSize(c.frame.width(), 21));
  for (const int x : {0, c.frame.width() / 2, c.frame.width() - 1}) {
    const QRgb bottom = shown.pixel(x, c.frame.height() - 1);
    const QRgb top = reflection.pixel(x, 0);
    EXPECT_NEAR(qGreen(top), qGreen(bottom) * 20.5 / 21, 3) << c.name << " " << x;
    EXPECT_NEAR(qRed(top), qRed(bottom) * 20.5 / 21, 3) << c.name << " " << x;
  }
}

const CoverCase kCovers[] = {
    {"square160InPhoto", {160, 160}, {200, 150}},
    {"wideInPhoto", {400, 100}, {200, 150}},
    {"tallInLaidOutPhoto", {100, 300}, {300, 225}},
    {"exactShape", {400, 300}, {200, 150}},
};
INSTANTIATE_TEST_SUITE_P(Covers, CoverTest, ::testing::ValuesIn(kCovers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumitune::ui
