#pragma once
// Pictures for the system symbol names the interface asks for, the
// application's own icon and the tray icon. A symbol comes from the desktop's
// icon theme where the theme has a matching picture, drawn in the requested
// tint; otherwise, and for the filled-circle symbols that themes do not have,
// it is drawn here. Main (GUI) thread only, like all painting.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <string_view>

#include "ui/qt/MainViewModel.h"

namespace tavelo {

// The shade the window uses for each status colour.
QColor statusQColor(StatusColor color);

// "rectangle.on.rectangle", "checkmark.circle.fill",
// "exclamationmark.circle.fill", "stop.fill", "play.fill"; any other name is
// drawn as an empty circle outline so that nothing is ever missing.
// `useTheme` false forces the drawn picture (for tests and screenshots that
// must not depend on what the machine has installed).
QPixmap symbolPixmap(std::string_view name, const QColor& tint, int size, qreal devicePixelRatio,
                     bool useTheme = true);
QIcon symbolIcon(std::string_view name, const QColor& tint, bool useTheme = true);

// True when the theme supplies the picture of `name`.
bool themeHasSymbol(std::string_view name);

// The application's icon: a phone standing beside a monitor.
QPixmap appIconPixmap(int size);
QIcon appIcon();

// The tray icon, a picture of its own for the "rectangle.on.rectangle"
// symbol: a monitor and a phone in white on a badge, grey while `dimmed` (no
// phone app connected: the dimmed look), blue while connected; both show on
// dark and light panels.
QIcon trayIcon(bool dimmed);
QPixmap trayIconPixmap(bool dimmed, int size);

}  // namespace tavelo
