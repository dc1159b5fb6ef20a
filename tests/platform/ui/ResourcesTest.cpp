// The images the screens ask for by name, and the desktop entry.
#include "base/Log.h"
#include "platform/ui/Images.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace lumitune::ui {
namespace {

class ResourcesTest : public test::UiTest {
 protected:
};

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
    const QImage loaded = LoadImage(QString::fromLatin1(image.name));
    ASSERT_FALSE(loaded.isNull()) << image.name;
    EXPECT_EQ(loaded.deviceIndependentSize().toSize(), image.points) << image.name;
    EXPECT_EQ(loaded.size(), image.points * 2) << image.name;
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
