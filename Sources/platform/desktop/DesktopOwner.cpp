/*
 * Claims the X display first and the GNOME session second, and gives up at the first that another
 * holds.
 */
#include "platform/desktop/DesktopOwner.h"

namespace tavelo::platform {

std::unique_ptr<DesktopOwner> claimDesktop(const std::string& displayName, std::string& refusal) {
  auto owner = std::make_unique<DesktopOwner>();
  owner->display = std::make_unique<linux::X11DisplayOwner>(displayName);
  if (owner->display->outcome() == linux::X11DisplayOwner::Outcome::heldByAnother) {
    refusal = owner->display->refusalLine();
    return nullptr;
  }
  owner->session = std::make_unique<gnome::SessionOwner>();
  if (owner->session->outcome() == gnome::SessionOwner::Outcome::heldByAnother) {
    refusal = owner->session->refusalLine();
    // Returning here destroys `owner`, and the X display object made above goes with it.
    return nullptr;
  }
  return owner;
}

}  // namespace tavelo::platform
