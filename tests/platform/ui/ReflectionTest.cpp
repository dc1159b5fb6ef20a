// The reflection under the photo, pixel by pixel.
#include "platform/ui/ImageView.h"
#include "platform/ui/Reflection.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>

namespace lumitune::ui {
namespace {

// Every row of the view its own opaque colour, so each reflected row tells where it came from.
QColor RowColour(int y) { return QColor(y % 256, 255 - y % 256, (y * 7) % 256); }

class RowsView : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    for (int y = 0; y < height(); ++y) painter.fillRect(0, y, width(), 1, RowColour(y));
  }
};

// Opacity of row i of h: the gradient's value at the row's middle, as 8 bits.
int ExpectedAlpha(int i, int h) { return static_cast<int>(std::lround(255.0 * (h - i - 0.5) / h)); }

class ReflectionTest : public test::UiTest {
 protected:
};

TEST_F(ReflectionTest, ViewOf200By300GivesBottomRowsUpsideDownWithFallingOpacity) {
  RowsView view;
  view.resize(200, 300);
  const QImage reflection = ReflectedImage(view, 21);
  ASSERT_EQ(reflection.size(), QSize(200, 21));
  ASSERT_EQ(reflection.format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(ExpectedAlpha(0, 21), 249);  // 20.5 / 21
  EXPECT_EQ(ExpectedAlpha(20, 21), 6);   // 0.5 / 21
  for (int i = 0; i < 21; ++i) {
    const QColor source = RowColour(299 - i);  // row 0 is the view's row 299, row 20 its row 279
    const double opacity = (21 - i - 0.5) / 21;
    for (int x : {0, 100, 199}) {
      const QRgb pixel = reflection.pixel(x, i);  // premultiplied, as stored
      ASSERT_EQ(qAlpha(pixel), ExpectedAlpha(i, 21)) << "row " << i;
      // Premultiplied channels: the source colour times the row's 8-bit opacity, rounded.
      const double m = ExpectedAlpha(i, 21) / 255.0;
      EXPECT_NEAR(qRed(pixel), source.red() * m, 0.51) << "row " << i;
      EXPECT_NEAR(qGreen(pixel), source.green() * m, 0.51) << "row " << i;
      EXPECT_NEAR(qBlue(pixel), source.blue() * m, 0.51) << "row " << i;
      EXPECT_NEAR(qAlpha(pixel) / 255.0, opacity, 0.5 / 255 + 1e-9);
    }
  }
  // Memory order is B, G, R, A per pixel.
  const uchar* bytes = reflection.constScanLine(0);
  const QRgb first = reflection.pixel(0, 0);
  EXPECT_EQ(bytes[0], qBlue(first));
  EXPECT_EQ(bytes[3], qAlpha(first));
}

TEST_F(ReflectionTest, GradientMaskRunsFromWhiteAtTheTopToBlackAtTheBottom) {
  for (int h : {1, 2, 21, 150}) {
    const QImage mask = CreateGradientImage(3, h);
    ASSERT_EQ(mask.format(), QImage::Format_Grayscale8);
    ASSERT_EQ(mask.size(), QSize(3, h));
    for (int i = 0; i < h; ++i) {
      for (int x = 0; x < 3; ++x) ASSERT_EQ(mask.constScanLine(i)[x], ExpectedAlpha(i, h)) << h << " row " << i;
    }
  }
}

TEST_F(ReflectionTest, ViewShorterThanTheStripLeavesTheRestTransparent) {
  RowsView view;
  view.resize(50, 10);
  const QImage reflection = ReflectedImage(view, 21);
  ASSERT_EQ(reflection.size(), QSize(50, 21));
  EXPECT_EQ(qRed(reflection.pixel(10, 0)), std::lround(RowColour(9).red() * ExpectedAlpha(0, 21) / 255.0));
  EXPECT_EQ(qAlpha(reflection.pixel(10, 9)), ExpectedAlpha(9, 21));
  for (int i = 10; i < 21; ++i) EXPECT_EQ(reflection.pixel(10, i), 0u) << "row " << i;
}

TEST_F(ReflectionTest, PlaceholderPhotoReflectsOpaqueAtEveryRowsOpacity) {
  // The photo view as the screen has it, not yet on screen (the reflection is made during start-up).
  ImageView photo;
  photo.resize(200, 150);
  photo.SetImageName(QStringLiteral("noartplaceholder.png"));
  const unsigned h = static_cast<unsigned>(0.14f * 150);
  ASSERT_EQ(h, 21u);
  const QImage reflection = ReflectedImage(photo, h);
  ASSERT_EQ(reflection.size(), QSize(200, 21));
  for (int i = 0; i < 21; ++i) EXPECT_EQ(qAlpha(reflection.pixel(100, i)), ExpectedAlpha(i, 21)) << "row " << i;
  EXPECT_TRUE(ReflectImage(QImage(), 21).isNull());
  EXPECT_TRUE(ReflectedImage(photo, 0).isNull());
}

}  // namespace
}  // namespace lumitune::ui
