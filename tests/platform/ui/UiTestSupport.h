#pragma once
#include "platform/ui/Theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <cstdlib>

namespace lumitune::test {

// One QApplication for the whole test binary, on the offscreen platform whatever the environment says.
inline QApplication& UiApp() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    auto* created = new QApplication(argc, argv);
    ui::Theme::Apply(*created);
    return created;
  }();
  return *app;
}

// Base of the UI fixtures: the application exists before any member widget is made.
class UiTest : public ::testing::Test {
 protected:
  UiTest() { UiApp(); }
};

// A mouse event delivered straight to `widget` at `pos` (its own coordinates).
inline void SendMouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
  const QPointF local(pos);
  QMouseEvent event(type, local, widget->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

}  // namespace lumitune::test
