// A private folder per test, removed afterwards; optionally made the config
// folder so that registry tests never share a store.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

class TempFolder {
public:
    TempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, so the pattern
        // has to be in a writable buffer.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qfwin32-XXXXXX";
        char buf[512];
        std::strncpy(buf, pattern.c_str(), sizeof(buf) - 1);
        buf[sizeof(buf) - 1] = '\0';
        // When mkdtemp fails, path stays empty and the destructor then removes nothing; no
        // exception is thrown.
        path = mkdtemp(buf) ? buf : "";
    }
    ~TempFolder()
    {
        if (!path.empty()) {
            // Removes the folder together with everything the tests wrote into it.
            std::string cmd = "rm -rf '" + path + "'";
            int ignored = std::system(cmd.c_str());
            (void)ignored;
        }
    }
    std::string path;
};

// Points XDG_CONFIG_HOME at a fresh folder for the life of the object.
class ScopedConfigHome {
public:
    ScopedConfigHome()
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        m_hadOld = old != nullptr;
        if (old)
            m_old = old;
        // m_folder is constructed before this body runs, so its path is ready; if mkdtemp failed,
        // this sets the variable to an empty string.
        setenv("XDG_CONFIG_HOME", m_folder.path.c_str(), 1);
    }
    ~ScopedConfigHome()
    {
        // Restores the earlier value, or unsets the variable if there was none, so later tests see
        // the environment as it was.
        if (m_hadOld)
            setenv("XDG_CONFIG_HOME", m_old.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    // Path of the store inside the config folder; nothing here creates the file.
    std::string StoreFile() const { return m_folder.path + "/quillfern/registry.txt"; }
    const std::string& Folder() const { return m_folder.path; }

private:
    TempFolder m_folder;
    std::string m_old;
    bool m_hadOld = false;
};

inline std::string ReadWholeFile(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

inline void WriteWholeFile(const std::string& path, const std::string& text)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}
