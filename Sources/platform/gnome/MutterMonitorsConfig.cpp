/*
 * Rebuilds a parsed display state as a request, swapping in one scale on the way. The loop notes
 * whether the connector turned up and whether each monitor had a mode, and the answer is given
 * only once the whole variant is built.
 */
#include "platform/gnome/MutterMonitorsConfig.h"

#include "platform/gnome/MutterCurrentState.h"

namespace tavelo::platform::gnome {

Variant monitorsConfigWithScale(GVariant* reply, const std::string& connector, double scale) {
  auto state = readCurrentState(reply);
  if (!state) return nullptr;
  GVariantBuilder logicalMonitors;
  g_variant_builder_init(&logicalMonitors, G_VARIANT_TYPE("a(iiduba(ssa{sv}))"));
  bool found = false;
  bool complete = true;
  for (const auto& lm : state->logicalMonitors) {
    GVariantBuilder members;
    g_variant_builder_init(&members, G_VARIANT_TYPE("a(ssa{sv})"));
    bool ours = false;
    for (const auto& name : lm.connectors) {
      auto mode = state->currentModes.find(name);
      if (mode == state->currentModes.end()) {
        complete = false;
        continue;
      }
      // The scale belongs to the logical monitor, so connectors mirrored in it change together.
      ours = ours || connector == name;
      g_variant_builder_add(&members, "(ss@a{sv})", name.c_str(), mode->second.id.c_str(),
                            g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    }
    found = found || ours;
    g_variant_builder_add(&logicalMonitors, "(iidub@a(ssa{sv}))", lm.x, lm.y,
                          ours ? scale : lm.scale, lm.transform, lm.primary ? TRUE : FALSE,
                          g_variant_builder_end(&members));
  }
  GVariantBuilder request;
  g_variant_builder_init(&request, G_VARIANT_TYPE("a{sv}"));
  if (state->supportsChangingLayoutMode && state->layoutMode) {
    g_variant_builder_add(&request, "{sv}", "layout-mode",
                          g_variant_new_uint32(*state->layoutMode));
  }
  GVariant* out =
      g_variant_new("(uu@a(iiduba(ssa{sv}))@a{sv})", state->serial, kApplyTemporary,
                    g_variant_builder_end(&logicalMonitors), g_variant_builder_end(&request));
  // Sinking the floating reference makes it a full one. Failure is decided after this point so
  // that a single unref frees everything the builders collected.
  g_variant_ref_sink(out);
  if (!found || !complete) {
    g_variant_unref(out);
    return nullptr;
  }
  return Variant(out);
}

}  // namespace tavelo::platform::gnome
