// The shell's special folders on the XDG folders of the user.
#include "Win32Internal.h"

#include <fstream>
#include <shlobj.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qfwin32;

namespace {

// XDG_<NAME>_DIR from user-dirs.dirs ("$HOME/Pictures" or an absolute path
// other than the root), else $HOME/<fallback>.
std::string UserDir(const char* key, const char* fallback)
{
    std::string home = XdgDir("HOME", "");
    // A missing or unreadable file yields no lines, so the fallback is used.
    std::ifstream in(XdgDir("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
    std::string line;
    std::string prefix = std::string("XDG_") + key + "_DIR=";
    // Entries are checked in file order. The first one that yields an absolute path other than "/"
    // wins, and an unusable entry lets later ones be tried.
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string value = line.substr(prefix.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // With HOME=/home/u, "$HOME/Pictures" becomes /home/u/Pictures. "$HOME/" becomes /home/u
        // once trailing slashes are removed.
        if (value.compare(0, 5, "$HOME") == 0)
            value = home + value.substr(5);
        while (value.size() > 1 && value.back() == '/')
            value.pop_back();
        // The root is nobody's folder of pictures or documents: such an
        // entry counts as none.
        if (value.size() > 1 && value[0] == '/')
            return value;
    }
    return home + "/" + fallback;
}

std::string ProgramFilesFolder()
{
    char exe[4096];
    // readlink does not terminate the buffer, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0)
        return "/";
    std::string path(exe, (size_t)n);
    // Removes the last two components: /opt/app/bin/prog gives /opt/app. When a slash is at
    // position 0 or missing, the result becomes "/".
    for (int i = 0; i < 2; ++i) {
        size_t slash = path.find_last_of('/');
        path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    }
    return path;
}

// Empty for a CSIDL this layer does not know.
std::string FolderFor(int csidl)
{
    switch (csidl) {
    case CSIDL_APPDATA: return XdgDir("XDG_CONFIG_HOME", ".config");
    case CSIDL_LOCAL_APPDATA:
    case CSIDL_COMMON_APPDATA: return XdgDir("XDG_DATA_HOME", ".local/share");
    case CSIDL_PERSONAL: return UserDir("DOCUMENTS", "Documents");
    case CSIDL_MYPICTURES: return UserDir("PICTURES", "Pictures");
    case CSIDL_MYMUSIC: return UserDir("MUSIC", "Music");
    case CSIDL_MYVIDEO: return UserDir("VIDEOS", "Videos");
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: return UserDir("DESKTOP", "Desktop");
    case CSIDL_PROFILE: return XdgDir("HOME", "");
    case CSIDL_STARTUP: return XdgDir("XDG_CONFIG_HOME", ".config") + "/autostart";
    case CSIDL_FONTS: return XdgDir("XDG_DATA_HOME", ".local/share") + "/fonts";
    case CSIDL_PROGRAM_FILES: return ProgramFilesFolder();
    case CSIDL_WINDOWS:
    case CSIDL_SYSTEM: return StateFolder();
    default: return std::string();
    }
}

} // namespace

HRESULT WINAPI SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR pszPath)
{
    if (!pszPath)
        return E_INVALIDARG;
    pszPath[0] = '\0';
    // Flag bits are removed before choosing the folder, so CSIDL_PERSONAL | CSIDL_FLAG_CREATE
    // still maps to Documents.
    std::string folder = FolderFor(csidl & ~CSIDL_FLAG_MASK);
    if (folder.empty())
        return E_INVALIDARG;
    // The state folder behind CSIDL_WINDOWS and CSIDL_SYSTEM is always created, even without
    // CSIDL_FLAG_CREATE.
    if ((csidl & CSIDL_FLAG_CREATE) || (csidl & ~CSIDL_FLAG_MASK) == CSIDL_WINDOWS ||
        (csidl & ~CSIDL_FLAG_MASK) == CSIDL_SYSTEM)
        MakeFolders(folder);
    struct stat st {};
    if (!(csidl & CSIDL_FLAG_DONT_VERIFY) && (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        return E_FAIL;
    // The caller's buffer is taken to hold MAX_PATH bytes with the terminator. A longer path fails
    // and leaves pszPath empty.
    if (folder.size() >= MAX_PATH)
        return E_FAIL;
    std::memcpy(pszPath, folder.c_str(), folder.size() + 1);
    return S_OK;
}

BOOL WINAPI SHGetSpecialFolderPathA(HWND hwnd, LPSTR pszPath, int csidl, BOOL fCreate)
{
    // fCreate becomes CSIDL_FLAG_CREATE. Any failing HRESULT becomes FALSE.
    return SUCCEEDED(SHGetFolderPathA(hwnd, csidl | (fCreate ? CSIDL_FLAG_CREATE : 0), nullptr, 0, pszPath)) ? TRUE
                                                                                                            : FALSE;
}
