// A program's icon as a picture file, for the desktop services that take
// icons only by file or theme name (the notification area, notifications).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <qf_desktop_api.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "win32/Win32Internal.h"
#include "window/IconApi.h"

BOOL QfWriteIconFile(HICON icon, const char* name, char* path, DWORD size)
{
    qfwindow::IconImage image;
    if (!path || size == 0 || !name || !*name || std::string(name).find('/') != std::string::npos ||
        !qfwindow::GetIconImage(icon, image) || image.width <= 0 || image.height <= 0 ||
        image.rgba.size() < static_cast<size_t>(image.width) * image.height * 4)
        return FALSE;
    const std::string target = qfwin32::RuntimeFolder() + "/" + name + ".png";
    if (target.size() + 1 > size)
        return FALSE;
    // Written beside and renamed: a second instance writing the same file
    // at the same moment never leaves a torn picture for the desktop.
    const std::string temporary = target + "." + std::to_string(getpid());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                 image.height, image.width * 4, nullptr, nullptr);
    if (!pixbuf)
        return FALSE;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, temporary.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (error)
        g_error_free(error);
    if (!saved || std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        return FALSE;
    }
    std::snprintf(path, size, "%s", target.c_str());
    return TRUE;
}
