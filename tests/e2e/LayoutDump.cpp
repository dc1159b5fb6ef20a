// player-layout WIDTH HEIGHT: the player screen's frames for a window of that size in points, as the
// window tests tap them: one "name x y w h" line per control, in window coordinates (below the strip).
#include "platform/ui/PlayerLayout.h"
#include "platform/ui/StatusStrip.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: player-layout WIDTH HEIGHT\n");
    return 2;
  }
  const int strip = lumitune::ui::StatusStrip::kHeight;
  const QSize view(std::atoi(argv[1]), std::atoi(argv[2]) - strip);
  const auto l = lumitune::ui::PlayerLayout::For(view);
  auto print = [&](const char* name, const QRect& r) {
    std::printf("%s %d %d %d %d\n", name, r.x(), r.y() + strip, r.width(), r.height());
  };
  print("channel", l.channelView);
  // The band's labels, left to right, where they are while the band rests.
  const char* labels[] = {"label1", "label2", "label3"};
  for (int i = 0; i < 3; ++i) print(labels[i], l.channelLabels[i].translated(l.channelView.topLeft()));
  print("photo", l.singerView);
  print("song", l.songLabel);
  print("slider", l.volumeSlider);
  const char* buttons[] = {"pause", "skip", "fav", "select", "options"};
  for (int i = 0; i < lumitune::ui::PlayerLayout::kButtonCount; ++i) print(buttons[i], l.buttons[i]);
  std::printf("swipe %d\n", static_cast<int>(l.swipeDistance + 0.999));
  return 0;
}
