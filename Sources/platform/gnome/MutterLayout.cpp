#include "platform/gnome/MutterLayout.h"

#include <cstring>

namespace tavelo::platform::gnome {
namespace {

struct Mode {
  int width = 0;
  int height = 0;
};

bool isCurrent(GVariant* properties) {
  gboolean current = FALSE;
  return g_variant_lookup(properties, "is-current", "b", &current) && current;
}

// The current mode of every connector.
std::map<std::string, Mode> currentModes(GVariant* monitors) {
  std::map<std::string, Mode> out;
  GVariantIter it;
  g_variant_iter_init(&it, monitors);
  GVariant* monitor = nullptr;
  while ((monitor = g_variant_iter_next_value(&it)) != nullptr) {
    GVariant* spec = g_variant_get_child_value(monitor, 0);
    const gchar* connector = nullptr;
    g_variant_get_child(spec, 0, "&s", &connector);
    GVariant* modes = g_variant_get_child_value(monitor, 1);
    GVariantIter mit;
    g_variant_iter_init(&mit, modes);
    GVariant* mode = nullptr;
    while ((mode = g_variant_iter_next_value(&mit)) != nullptr) {
      gint32 w = 0, h = 0;
      g_variant_get_child(mode, 1, "i", &w);
      g_variant_get_child(mode, 2, "i", &h);
      GVariant* properties = g_variant_get_child_value(mode, 6);
      if (isCurrent(properties)) out[connector] = Mode{w, h};
      g_variant_unref(properties);
      g_variant_unref(mode);
    }
    g_variant_unref(modes);
    g_variant_unref(spec);
    g_variant_unref(monitor);
  }
  return out;
}

}  // namespace

std::map<std::string, MutterMonitorState> parseCurrentState(GVariant* reply) {
  std::map<std::string, MutterMonitorState> out;
  if (reply == nullptr ||
      !g_variant_is_of_type(
          reply, G_VARIANT_TYPE("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})"))) {
    return out;
  }
  GVariant* monitors = g_variant_get_child_value(reply, 1);
  GVariant* logical = g_variant_get_child_value(reply, 2);
  GVariant* properties = g_variant_get_child_value(reply, 3);
  guint32 layoutMode = 1;
  g_variant_lookup(properties, "layout-mode", "u", &layoutMode);
  bool physical = layoutMode == 2;
  auto modes = currentModes(monitors);

  GVariantIter it;
  g_variant_iter_init(&it, logical);
  GVariant* lm = nullptr;
  while ((lm = g_variant_iter_next_value(&it)) != nullptr) {
    gint32 x = 0, y = 0;
    gdouble scale = 1;
    g_variant_get_child(lm, 0, "i", &x);
    g_variant_get_child(lm, 1, "i", &y);
    g_variant_get_child(lm, 2, "d", &scale);
    if (scale <= 0) scale = 1;
    GVariant* specs = g_variant_get_child_value(lm, 5);
    GVariantIter sit;
    g_variant_iter_init(&sit, specs);
    GVariant* spec = nullptr;
    while ((spec = g_variant_iter_next_value(&sit)) != nullptr) {
      const gchar* connector = nullptr;
      g_variant_get_child(spec, 0, "&s", &connector);
      auto mode = modes.find(connector);
      if (mode != modes.end()) {
        double divisor = physical ? 1.0 : scale;
        out[connector] =
            MutterMonitorState{Rect{static_cast<double>(x), static_cast<double>(y),
                                    mode->second.width / divisor, mode->second.height / divisor},
                               mode->second.width, mode->second.height, scale};
      }
      g_variant_unref(spec);
    }
    g_variant_unref(specs);
    g_variant_unref(lm);
  }
  g_variant_unref(properties);
  g_variant_unref(logical);
  g_variant_unref(monitors);
  return out;
}

}  // namespace tavelo::platform::gnome
