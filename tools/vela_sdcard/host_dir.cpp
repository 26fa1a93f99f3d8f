/*
 * Reads one level of a host folder into a list of names and kinds, then sorts it by name so that
 * results don't depend on the order the host returns.
 */
#include "host_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

namespace sdcard {

bool host_entries(const std::string& dir, std::vector<HostEntry>& out, std::string& error) {
    ::DIR* d = ::opendir(dir.c_str());
    if (!d) {
        error = dir + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        struct dirent* e = ::readdir(d);
        if (!e) {
            if (errno != 0) {
                error = dir + ": " + std::strerror(errno);
                ok = false;
            }
            break;
        }
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        std::string path = dir + "/" + name;
        // lstat describes a link itself, so a link to a folder becomes Other and a caller's
        // recursion can't follow it.
        if (::lstat(path.c_str(), &st) != 0) {
            error = path + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        HostEntry::Kind kind = S_ISREG(st.st_mode)   ? HostEntry::File
                               : S_ISDIR(st.st_mode) ? HostEntry::Folder
                                                     : HostEntry::Other;
        out.push_back({kind, name});
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const HostEntry& a, const HostEntry& b) {
        return a.name < b.name;
    });
    return ok;
}

} // namespace sdcard
