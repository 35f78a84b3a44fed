// A scratch folder for one test, removed with everything in it afterwards.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

class CTempFolder {
public:
    CTempFolder() {
        const char* base = std::getenv("TMPDIR");
        // TMPDIR is used only when set and non-empty, with /tmp as the fallback; mkdtemp replaces
        // the trailing XXXXXX.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qf_utils_XXXXXX";
        char buffer[4096];
        // mkdtemp writes the generated name back into its argument, so the pattern is copied into
        // a writable, terminated buffer.
        pattern.copy(buffer, pattern.size());
        buffer[pattern.size()] = '\0';
        // On failure m_Path stays empty and the destructor removes nothing.
        if (mkdtemp(buffer)) m_Path = buffer;
    }
    ~CTempFolder() {
        if (!m_Path.empty()) std::system(("rm -rf '" + m_Path + "'").c_str());
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    const std::string& Path() const { return m_Path; }
    std::string operator/(const std::string& name) const { return m_Path + "/" + name; }

    std::string Write(const std::string& name, const std::string& bytes) const {
        std::string path = *this / name;
        // Binary mode writes the bytes unchanged, so package test data keeps every byte.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string MakeFolder(const std::string& name) const {
        std::string path = *this / name;
        mkdir(path.c_str(), 0700);
        return path;
    }

private:
    std::string m_Path;
};
