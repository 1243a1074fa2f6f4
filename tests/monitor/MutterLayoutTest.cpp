// DisplayConfig.GetCurrentState replies as Mutter 43 sends them, parsed into
// each connector's rectangle and current mode, and turned into the
// ApplyMonitorsConfig request that changes one monitor's scale.
#include <gtest/gtest.h>

#include "platform/gnome/MutterLayout.h"
#include "platform/gnome/MutterMonitorsConfig.h"

namespace tavelo::platform::gnome {
namespace {

// Meta-0 at the origin, Meta-1 at 1920,0 whose current mode is the second
// of two, and Meta-2 switched off (in no logical monitor). `%s` is the layout
// mode and `%s` Meta-1's scale.
const char* kReply =
    "(uint32 15, [(('Meta-0', 'MetaVendor', 'MetaVirtualMonitor', '0x00'), "
    "[('1920x1080@60.000', 1920, 1080, 60.0, 1.0, [1.0, 2.0], {'is-current': <true>, "
    "'is-preferred': <true>})], {'is-builtin': <false>}), "
    "(('Meta-1', 'MetaVendor', 'Virtual remote monitor', '0x000004'), "
    "[('1170x540@60.000', 1170, 540, 60.0, 1.0, [1.0], {'is-preferred': <true>}), "
    "('2340x1080@60.000', 2340, 1080, 60.0, 1.0, [1.0, 2.0], {'is-current': <true>})], "
    "@a{sv} {}), "
    "(('Meta-2', 'MetaVendor', 'Virtual remote monitor', '0x000005'), "
    "[('800x600@60.000', 800, 600, 60.0, 1.0, [1.0], {'is-current': <true>})], @a{sv} {})], "
    "[(0, 0, 1.0, uint32 0, true, [('Meta-0', 'MetaVendor', 'MetaVirtualMonitor', '0x00')], "
    "@a{sv} {}), (1920, 0, %s, 0, false, [('Meta-1', 'MetaVendor', 'Virtual remote monitor', "
    "'0x000004')], {})], {'layout-mode': <uint32 %s>, 'legacy-ui-scaling-factor': <1>})";

std::map<std::string, MutterMonitorState> parse(const char* scale, const char* layoutMode) {
  gchar* text = g_strdup_printf(kReply, scale, layoutMode);
  GError* error = nullptr;
  GVariant* v = g_variant_parse(nullptr, text, nullptr, nullptr, &error);
  g_free(text);
  EXPECT_TRUE(v) << (error ? error->message : "");
  g_clear_error(&error);
  auto out = parseCurrentState(v);
  if (v) g_variant_unref(v);
  return out;
}

TEST(MutterLayout, EachLogicalMonitorGivesItsConnectorsRectangleAndCurrentMode) {
  struct Case {
    const char* scale;
    const char* layoutMode;
    Rect meta1;
  };
  const Case cases[] = {
      {"1.0", "2", {1920, 0, 2340, 1080}},  // physical: the mode's pixels
      {"2.0", "2", {1920, 0, 2340, 1080}},  // physical ignores the scale
      {"1.0", "1", {1920, 0, 2340, 1080}},  // logical at 1x
      {"2.0", "1", {1920, 0, 1170, 540}},   // logical at 2x: half the pixels
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "scale " << c.scale << " layout " << c.layoutMode);
    auto layout = parse(c.scale, c.layoutMode);
    ASSERT_EQ(layout.size(), 2u) << "Meta-2 is in no logical monitor";
    EXPECT_EQ(layout["Meta-0"].bounds, (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(layout["Meta-1"].bounds, c.meta1);
    EXPECT_EQ(layout["Meta-1"].pixelWidth, 2340) << "the current mode, not the first";
    EXPECT_EQ(layout["Meta-1"].pixelHeight, 1080);
  }
}

GVariant* parseText(const std::string& text) {
  GError* error = nullptr;
  GVariant* v = g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, &error);
  EXPECT_TRUE(v) << (error ? error->message : "");
  g_clear_error(&error);
  return v;
}

TEST(MutterMonitorsConfig, RepeatsTheDesktopWithOneMonitorsScaleChangedTemporarily) {
  struct Case {
    const char* what;
    const char* properties;  // the reply's last dictionary
    const char* request;     // the request's
  };
  const Case cases[] = {
      {"the layout mode fixed (GNOME's default)",
       "{'layout-mode': <uint32 2>, 'legacy-ui-scaling-factor': <1>}", "{}"},
      {"the layout mode changeable (fractional scaling): sent back as it is",
       "{'layout-mode': <uint32 1>, 'supports-changing-layout-mode': <true>}",
       "{'layout-mode': <uint32 1>}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gchar* text = g_strdup_printf(kReply, "1.0", "2");
    std::string reply(text);
    g_free(text);
    // The reply's own properties in place of kReply's.
    reply = reply.substr(0, reply.rfind("{'layout-mode'")) + c.properties + ")";
    GVariant* v = parseText(reply);
    ASSERT_TRUE(v);
    Variant request = monitorsConfigWithScale(v, "Meta-1", 2.0);
    ASSERT_TRUE(request);
    gchar* printed = g_variant_print(request.get(), FALSE);
    // Serial 15, method 1 (temporary); Meta-0 as it was; Meta-1 at its
    // current mode (the second) and scale 2; Meta-2, in no logical monitor,
    // stays off.
    EXPECT_EQ(std::string(printed),
              std::string("(15, 1, [(0, 0, 1.0, 0, true, [('Meta-0', '1920x1080@60.000', {})]), "
                          "(1920, 0, 2.0, 0, false, [('Meta-1', '2340x1080@60.000', {})])], ") +
                  c.request + ")");
    g_free(printed);
    EXPECT_FALSE(monitorsConfigWithScale(v, "Meta-2", 2.0)) << "Meta-2 is in no logical monitor";
    EXPECT_FALSE(monitorsConfigWithScale(v, "Meta-7", 2.0));
    g_variant_unref(v);
  }
  EXPECT_FALSE(monitorsConfigWithScale(nullptr, "Meta-1", 2.0));
}

TEST(MutterLayout, AReplyOfAnotherShapeGivesNothing) {
  GVariant* v = g_variant_new("(u)", 3u);
  g_variant_ref_sink(v);
  EXPECT_TRUE(parseCurrentState(v).empty());
  EXPECT_TRUE(parseCurrentState(nullptr).empty());
  g_variant_unref(v);
}

}  // namespace
}  // namespace tavelo::platform::gnome
