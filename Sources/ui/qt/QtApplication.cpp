/*
 * Passes application events to a weakly held delegate, which is locked for each call and skipped
 * once it is gone. Two flags order the notifications: launch is reported at most once and not
 * after termination, and termination at most once, whether terminate() or the loop's own end comes
 * first.
 */
#include "ui/qt/QtApplication.h"

#include <QApplication>
#include <QMetaObject>
#include <QWidget>

namespace tavelo {

QtApplication::QtApplication() : context_(std::make_unique<QObject>()) {
  // With context_ as receiver, destroying this object also drops the connection and any queued
  // launch, both of which capture `this`.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, context_.get(),
                   [this] { willTerminate(); });
}

QtApplication::~QtApplication() = default;

void QtApplication::setDelegate(std::weak_ptr<platform::ApplicationDelegate> delegate) {
  delegate_ = std::move(delegate);
  auto d = delegate_.lock();
  // The delegate is asked only here, so a later change of its answer needs another setDelegate().
  // Without a delegate the loop survives the last window.
  QApplication::setQuitOnLastWindowClosed(d &&
                                          d->applicationShouldTerminateAfterLastWindowClosed());
}

void QtApplication::launch() {
  QMetaObject::invokeMethod(
      context_.get(),
      [this] {
        // Tested when the queued call runs: of two launch() calls, the second finds the flag set.
        if (launched_ || terminated_) return;
        launched_ = true;
        if (auto d = delegate_.lock()) d->applicationDidFinishLaunching();
      },
      Qt::QueuedConnection);
}

bool QtApplication::reopen() {
  if (terminated_) return false;
  bool visible = false;
  for (QWidget* w : QApplication::topLevelWidgets()) visible = visible || w->isVisible();
  auto d = delegate_.lock();
  return d && d->applicationShouldHandleReopen(visible);
}

void QtApplication::willTerminate() {
  if (terminated_) return;
  // Set before the delegate is told, so a terminate() from inside its handler returns at once
  // instead of recursing.
  terminated_ = true;
  if (auto d = delegate_.lock()) d->applicationWillTerminate();
}

void QtApplication::terminate() {
  if (terminated_) return;
  willTerminate();
  QCoreApplication::exit(0);
}

void QtApplication::activate() {
  // Qt has no application-wide activation; the window that should come
  // forward is the active one, else the first visible one.
  QWidget* target = QApplication::activeWindow();
  if (!target) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->isWindow()) {
        target = w;
        break;
      }
  }
  if (!target) return;
  target->raise();
  target->activateWindow();
}

void QtApplication::hide() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isWindow() && w->isVisible()) w->hide();
}

}  // namespace tavelo
