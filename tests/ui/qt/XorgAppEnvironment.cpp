/*
 * Starts a private X server where one can run, points DISPLAY and Qt at it, then creates the
 * QApplication the tests share. Registration happens during static initialisation, so linking this
 * in is enough.
 */
#include "ui/qt/XorgAppEnvironment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <memory>

namespace tavelo::testing {
namespace {

std::unique_ptr<HeadlessXorg> server;

class XorgAppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (HeadlessXorg::skipReason().empty()) server = std::make_unique<HeadlessXorg>();
    if (server && server->ok()) {
      setenv("DISPLAY", server->display().c_str(), 1);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
      // Tests skip or fail on their own; the application still needs a
      // platform to exist at all.
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // The platform variables must be set by now, since QApplication reads them when constructed.
    app_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override {
    // The application goes first, while its X connection still has a server.
    app_.reset();
    server.reset();
  }

 private:
  int argc_ = 1;
  char name_[16] = "tavelo-tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new XorgAppEnvironment);

}  // namespace

HeadlessXorg* sharedXorg() { return server.get(); }

}  // namespace tavelo::testing
