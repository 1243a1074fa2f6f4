/*
 * Checks a display reply against one exact type, then copies it out of GVariant into plain
 * structs. readCurrentState() does the check, splits the reply into its four children and hands
 * two of them to the helpers, which walk the nested arrays by fixed child index. The helpers do no
 * type checks of their own, so they rely on that first one. The result owns its strings and
 * outlives the reply.
 */
#include "platform/gnome/MutterCurrentState.h"

namespace tavelo::platform::gnome {
namespace {

const char* const kCurrentStateType = "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})";

// A monitor with no mode marked "is-current" gets no entry, so a lookup by connector that fails
// means there is no current mode.
std::map<std::string, MutterCurrentMode> currentModes(GVariant* monitors) {
  std::map<std::string, MutterCurrentMode> out;
  GVariantIter it;
  g_variant_iter_init(&it, monitors);
  GVariant* monitor = nullptr;
  while ((monitor = g_variant_iter_next_value(&it)) != nullptr) {
    GVariant* spec = g_variant_get_child_value(monitor, 0);
    const gchar* connector = nullptr;
    // "&s" borrows the text from the variant; it stays valid because spec and monitor are released
    // only after the map has copied it.
    g_variant_get_child(spec, 0, "&s", &connector);
    GVariant* modes = g_variant_get_child_value(monitor, 1);
    GVariantIter mit;
    g_variant_iter_init(&mit, modes);
    GVariant* mode = nullptr;
    while ((mode = g_variant_iter_next_value(&mit)) != nullptr) {
      const gchar* id = nullptr;
      gint32 w = 0, h = 0;
      g_variant_get_child(mode, 0, "&s", &id);
      g_variant_get_child(mode, 1, "i", &w);
      g_variant_get_child(mode, 2, "i", &h);
      // Index 6 is the last member of a mode, (siiddada{sv}): id, width, height, two doubles, an
      // array of doubles, then the properties.
      GVariant* properties = g_variant_get_child_value(mode, 6);
      gboolean current = FALSE;
      if (g_variant_lookup(properties, "is-current", "b", &current) && current) {
        out[connector] = MutterCurrentMode{id, w, h};
      }
      g_variant_unref(properties);
      g_variant_unref(mode);
    }
    g_variant_unref(modes);
    g_variant_unref(spec);
    g_variant_unref(monitor);
  }
  return out;
}

std::vector<MutterLogicalMonitor> logicalMonitors(GVariant* logical) {
  std::vector<MutterLogicalMonitor> out;
  GVariantIter it;
  g_variant_iter_init(&it, logical);
  GVariant* lm = nullptr;
  while ((lm = g_variant_iter_next_value(&it)) != nullptr) {
    gint32 x = 0, y = 0;
    gdouble scale = 1;
    guint32 transform = 0;
    gboolean primary = FALSE;
    GVariant* specs = nullptr;
    GVariant* properties = nullptr;
    // The "@" members come back as new references, released at the end of each round, after the
    // connector names have been copied.
    g_variant_get(lm, "(iidub@a(ssss)@a{sv})", &x, &y, &scale, &transform, &primary, &specs,
                  &properties);
    MutterLogicalMonitor monitor{x, y, scale, transform, primary != FALSE, {}};
    GVariantIter sit;
    g_variant_iter_init(&sit, specs);
    const gchar* connector = nullptr;
    while (g_variant_iter_next(&sit, "(&s&s&s&s)", &connector, nullptr, nullptr, nullptr)) {
      monitor.connectors.emplace_back(connector);
    }
    out.push_back(std::move(monitor));
    g_variant_unref(properties);
    g_variant_unref(specs);
    g_variant_unref(lm);
  }
  return out;
}

}  // namespace

std::optional<MutterCurrentState> readCurrentState(GVariant* reply) {
  if (reply == nullptr || !g_variant_is_of_type(reply, G_VARIANT_TYPE(kCurrentStateType))) {
    return std::nullopt;
  }
  MutterCurrentState state;
  g_variant_get_child(reply, 0, "u", &state.serial);
  GVariant* monitors = g_variant_get_child_value(reply, 1);
  GVariant* logical = g_variant_get_child_value(reply, 2);
  GVariant* properties = g_variant_get_child_value(reply, 3);
  state.currentModes = currentModes(monitors);
  state.logicalMonitors = logicalMonitors(logical);
  guint32 layoutMode = 0;
  // Without the property the optional stays empty, so callers can tell "not reported" from a
  // reported value.
  if (g_variant_lookup(properties, "layout-mode", "u", &layoutMode)) state.layoutMode = layoutMode;
  gboolean changeable = FALSE;
  state.supportsChangingLayoutMode =
      g_variant_lookup(properties, "supports-changing-layout-mode", "b", &changeable) && changeable;
  g_variant_unref(properties);
  g_variant_unref(logical);
  g_variant_unref(monitors);
  return state;
}

}  // namespace tavelo::platform::gnome
