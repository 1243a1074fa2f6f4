// Writes the application icon as the PNG files a Linux desktop looks up by
// name: <dir>/<n>x<n>/apps/tavelo.png for each size given. Run by the build
// (the icon is drawn in code, so the files are made from the same drawing);
// needs no display.
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include "ui/qt/Icons.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tavelo-icon-files DIR SIZE...\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString dir = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size <= 0) return 2;
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(dir).arg(size);
    if (!QDir().mkpath(folder)) return 1;
    if (!tavelo::appIconPixmap(size).save(folder + QStringLiteral("/tavelo.png"), "PNG")) return 1;
  }
  return 0;
}
