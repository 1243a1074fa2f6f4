#pragma once
// The request that changes one monitor's scale through Mutter's DisplayConfig
// and nothing else: ApplyMonitorsConfig takes the whole desktop (a monitor
// left out is switched off), so the request repeats every logical monitor
// of a GetCurrentState reply at its place, scale, rotation and primacy, each
// monitor at its current mode, with only the logical monitor that holds
// `connector` at `scale`. Method 1, temporary: Mutter applies it at once,
// asks nobody and keeps it only while the monitors stay as they are. The
// layout mode is sent back as it is where Mutter lets it be changed (an
// absent one would mean Mutter's default). Pure.

#include <gio/gio.h>

#include <string>

#include "platform/gnome/MutterBus.h"

namespace tavelo::platform::gnome {

inline constexpr guint32 kApplyTemporary = 1;

// ApplyMonitorsConfig's parameters, "(uua(iiduba(ssa{sv}))a{sv})" (a full
// reference); null when `connector` is in no logical monitor, a monitor of a
// logical monitor has no current mode, or `reply` is not GetCurrentState's.
Variant monitorsConfigWithScale(GVariant* reply, const std::string& connector, double scale);

}  // namespace tavelo::platform::gnome
