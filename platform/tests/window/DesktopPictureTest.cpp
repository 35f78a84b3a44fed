// The watch of the user's desktop picture through GSettings, on GLib's
// in-memory settings back end (set before GLib first looks at settings).
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <qf_desktop_api.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Picture()
{
    char text[1024];
    EXPECT_TRUE(QfReadDesktopPicture(text, sizeof(text)));
    return text;
}

}  // namespace

TEST(DesktopPicture, FollowsTheDesktopsPictureSetting)
{
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.background", TRUE) : nullptr;
    if (!schema)
        GTEST_SKIP() << "the GNOME background schema is not installed (gsettings-desktop-schemas)";
    const bool hasDark = g_settings_schema_has_key(schema, "picture-uri-dark");
    g_settings_schema_unref(schema);
    GSettings* settings = g_settings_new("org.gnome.desktop.background");

    g_settings_set_string(settings, "picture-uri", "file:///usr/share/backgrounds/first.jpg");
    const std::string first = Picture();
    EXPECT_NE(first.find("picture-uri=file:///usr/share/backgrounds/first.jpg"), std::string::npos) << first;
    EXPECT_EQ(first, Picture()) << "unchanged setting, unchanged text";

    // Another picture, and another dark-style picture: each is a change.
    g_settings_set_string(settings, "picture-uri", "file:///home/me/second.png");
    const std::string second = Picture();
    EXPECT_NE(second, first);
    EXPECT_NE(second.find("second.png"), std::string::npos) << second;
    if (hasDark) {
        g_settings_set_string(settings, "picture-uri-dark", "file:///home/me/night.png");
        EXPECT_NE(Picture(), second);
    }
    // A long value is cut to the caller's buffer, never past it.
    g_settings_set_string(settings, "picture-uri", ("file:///" + std::string(3000, 'x')).c_str());
    char small[16];
    std::memset(small, '#', sizeof(small));
    EXPECT_TRUE(QfReadDesktopPicture(small, 8));
    EXPECT_EQ(7u, std::strlen(small));
    EXPECT_EQ('#', small[8]);
    g_object_unref(settings);
}
