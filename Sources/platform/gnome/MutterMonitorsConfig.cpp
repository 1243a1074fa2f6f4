#include "platform/gnome/MutterMonitorsConfig.h"

#include <map>

namespace tavelo::platform::gnome {
namespace {

const char* const kCurrentStateType = "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})";

// The id ("2340x1080@60.000") of every connector's current mode.
std::map<std::string, std::string> currentModeIDs(GVariant* monitors) {
  std::map<std::string, std::string> out;
  GVariantIter it;
  g_variant_iter_init(&it, monitors);
  GVariant* monitor = nullptr;
  while ((monitor = g_variant_iter_next_value(&it)) != nullptr) {
    const gchar* connector = nullptr;
    GVariant* spec = g_variant_get_child_value(monitor, 0);
    g_variant_get_child(spec, 0, "&s", &connector);
    GVariant* modes = g_variant_get_child_value(monitor, 1);
    GVariantIter mit;
    g_variant_iter_init(&mit, modes);
    GVariant* mode = nullptr;
    while ((mode = g_variant_iter_next_value(&mit)) != nullptr) {
      const gchar* id = nullptr;
      g_variant_get_child(mode, 0, "&s", &id);
      GVariant* properties = g_variant_get_child_value(mode, 6);
      gboolean current = FALSE;
      if (g_variant_lookup(properties, "is-current", "b", &current) && current) {
        out[connector] = id;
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

}  // namespace

Variant monitorsConfigWithScale(GVariant* reply, const std::string& connector, double scale) {
  if (reply == nullptr || !g_variant_is_of_type(reply, G_VARIANT_TYPE(kCurrentStateType))) {
    return nullptr;
  }
  guint32 serial = 0;
  g_variant_get_child(reply, 0, "u", &serial);
  GVariant* monitors = g_variant_get_child_value(reply, 1);
  GVariant* logical = g_variant_get_child_value(reply, 2);
  GVariant* properties = g_variant_get_child_value(reply, 3);
  auto modes = currentModeIDs(monitors);

  GVariantBuilder logicalMonitors;
  g_variant_builder_init(&logicalMonitors, G_VARIANT_TYPE("a(iiduba(ssa{sv}))"));
  bool found = false;
  bool complete = true;
  GVariantIter it;
  g_variant_iter_init(&it, logical);
  GVariant* lm = nullptr;
  while ((lm = g_variant_iter_next_value(&it)) != nullptr) {
    gint32 x = 0, y = 0;
    gdouble currentScale = 1;
    guint32 transform = 0;
    gboolean primary = FALSE;
    GVariant* specs = nullptr;
    GVariant* lmProperties = nullptr;
    g_variant_get(lm, "(iidub@a(ssss)@a{sv})", &x, &y, &currentScale, &transform, &primary, &specs,
                  &lmProperties);
    GVariantBuilder members;
    g_variant_builder_init(&members, G_VARIANT_TYPE("a(ssa{sv})"));
    bool ours = false;
    GVariantIter sit;
    g_variant_iter_init(&sit, specs);
    const gchar* name = nullptr;
    while (g_variant_iter_next(&sit, "(&s&s&s&s)", &name, nullptr, nullptr, nullptr)) {
      auto mode = modes.find(name);
      if (mode == modes.end()) {
        complete = false;
        continue;
      }
      ours = ours || connector == name;
      g_variant_builder_add(&members, "(ss@a{sv})", name, mode->second.c_str(),
                            g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    }
    found = found || ours;
    g_variant_builder_add(&logicalMonitors, "(iidub@a(ssa{sv}))", x, y, ours ? scale : currentScale,
                          transform, primary, g_variant_builder_end(&members));
    g_variant_unref(lmProperties);
    g_variant_unref(specs);
    g_variant_unref(lm);
  }

  GVariantBuilder request;
  g_variant_builder_init(&request, G_VARIANT_TYPE("a{sv}"));
  gboolean changeable = FALSE;
  guint32 layoutMode = 0;
  if (g_variant_lookup(properties, "supports-changing-layout-mode", "b", &changeable) &&
      changeable && g_variant_lookup(properties, "layout-mode", "u", &layoutMode)) {
    g_variant_builder_add(&request, "{sv}", "layout-mode", g_variant_new_uint32(layoutMode));
  }
  GVariant* out =
      g_variant_new("(uu@a(iiduba(ssa{sv}))@a{sv})", serial, kApplyTemporary,
                    g_variant_builder_end(&logicalMonitors), g_variant_builder_end(&request));
  g_variant_ref_sink(out);
  g_variant_unref(properties);
  g_variant_unref(logical);
  g_variant_unref(monitors);
  if (!found || !complete) {
    g_variant_unref(out);
    return nullptr;
  }
  return Variant(out);
}

}  // namespace tavelo::platform::gnome
