/*
 * Assembles the platform bundle in two layers: the shared Linux base first, then the parts of the
 * chosen backend or, without one, the unserved ones.
 */
#include "platform/desktop/DesktopPlatform.h"

#include "base/Log.h"
#include "platform/desktop/DesktopChoice.h"
#include "platform/desktop/UnservedDesktop.h"
#include "platform/linux/LinuxPlatform.h"
#include "web/PhonePage.h"

namespace tavelo::platform {

DesktopPlatform makeDesktopPlatform(DesktopPlatformParts parts) {
  const DesktopBackends table = desktopBackends();
  DesktopPlatform out;
  out.backend = chooseDesktopBackend(table, parts.session);
  // Has to come before either fill, which writes into this bundle; fillUnserved also takes its
  // task queue from it.
  out.platform = linux::makeLinuxBase({
      .mainQueue = std::move(parts.mainQueue),
      .settings = std::move(parts.settings),
      .application = std::move(parts.application),
      .site = web::phonePage(),
  });
  if (out.backend) {
    out.backend->fill(out.platform, parts.session);
  } else {
    fillUnserved(out.platform);
  }
  NSLog(desktopBackendLogLine(table, out.backend));
  out.notice = unsupportedDesktopNotice(table, out.backend);
  // An optional hook. `session` and `monitorName` were not moved from above, so both are still
  // whole here.
  if (out.backend && out.backend->clearEarlierRun) {
    out.backend->clearEarlierRun(parts.session, parts.monitorName);
  }
  return out;
}

}  // namespace tavelo::platform
