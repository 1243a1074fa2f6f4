// DisplayConfig.GetCurrentState replies as Mutter 43 sends them, parsed into
// each connector's rectangle and current mode.
#include <gtest/gtest.h>

#include "platform/gnome/MutterLayout.h"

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

TEST(MutterLayout, AReplyOfAnotherShapeGivesNothing) {
  GVariant* v = g_variant_new("(u)", 3u);
  g_variant_ref_sink(v);
  EXPECT_TRUE(parseCurrentState(v).empty());
  EXPECT_TRUE(parseCurrentState(nullptr).empty());
  g_variant_unref(v);
}

}  // namespace
}  // namespace tavelo::platform::gnome
