// A sysfs tree with DRM cards in a scratch folder, made the adapter query's
// root for the life of the object.
#pragma once

#include <qf_adapter_api.h>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "TempFolder.h"

class CFakeSysfs {
public:
    CFakeSysfs() {
        for (const char* d : {"/class", "/class/drm"}) mkdir((m_Folder.Path() + d).c_str(), 0755);
        QfSetSysfsRootForTesting(m_Folder.Path().c_str());
    }
    ~CFakeSysfs() { QfSetSysfsRootForTesting(nullptr); }

    bool Ok() const { return !m_Folder.Path().empty(); }

    // A card with device/<attribute> files ({"vendor", "0x1002"}, ...).
    void Card(const std::string& name, const std::vector<std::pair<std::string, std::string>>& attributes) {
        const std::string dir = m_Folder.Path() + "/class/drm/" + name;
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/device").c_str(), 0755);
        for (const auto& a : attributes) m_Folder.Write("class/drm/" + name + "/device/" + a.first, a.second + "\n");
    }

private:
    CTempFolder m_Folder;
};
