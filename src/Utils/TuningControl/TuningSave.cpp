// Saving the tree as tuning text with five rotating backups.
#include <Engine/Log.h>
#include <Engine/TuningControl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "TuningControl/TuningLog.h"

namespace {

const int kBackupCount = 5;

std::string BackupName(const std::string& fileName, int number) {
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), ".bak%i", number);
    return fileName + suffix;
}

// Writes the whole text and flushes it to the disk; false on any failure.
bool WriteWholeFile(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t written = 0;
    bool ok = true;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    return ok;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

void TuningControl::WriteSelection(std::string& out) const {
    if (!m_SelectedPath.empty()) out += "(" + m_SelectedPath + ") \r\n";
}

std::string TuningControl::GetText() const {
    std::string text;
    m_Root.WriteValues(text, std::string());
    m_Root.WriteState(text, std::string());
    WriteSelection(text);
    return text;
}

std::string TuningControl::ResolveSavePath(const std::string& fileName) const {
    // Windows-style names: separators, a drive prefix and the case of the
    // file and folders that exist are resolved by the platform, so that the
    // file, its temporary copy and its backups all land beside each other.
    std::string native = fileName;
    for (auto& c : native) {
        if (c == '\\') c = '/';
    }
    if ((!native.empty() && native[0] == '/') || (native.size() > 1 && native[1] == ':'))
        return QfNativePath(fileName);
    std::string folder = m_SaveFolder;
    if (folder.empty()) {
        // The folder of the open log, else the default log folder.
        folder = FolderOf(g_Log.GetOpenFileName());
        if (folder.empty()) folder = GetDefaultLogFolder();
    }
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return QfNativePath(folder + native);
}

bool TuningControl::Save(const std::string& fileName) {
    const std::string path = ResolveSavePath(fileName);
    const std::string text = GetText();

    // The new text goes to a file of its own first, so that a failed write
    // leaves the previous file and its backups untouched.
    const std::string temporary = path + ".tmp";
    if (!WriteWholeFile(temporary, text)) {
        ::unlink(temporary.c_str());
        TuningLog::Print("FAILED to write tuning values to %s\n", path.c_str());
        return false;
    }

    // Missing backups are skipped; failed renames are not reported.
    ::unlink(BackupName(path, kBackupCount).c_str());
    for (int number = kBackupCount - 1; number >= 1; --number)
        ::rename(BackupName(path, number).c_str(), BackupName(path, number + 1).c_str());
    ::rename(path.c_str(), BackupName(path, 1).c_str());

    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        TuningLog::Print("FAILED to write tuning values to %s\n", path.c_str());
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}
