// Whether a driver's file may be loaded: a driver runs with the rights of
// whoever starts it, so its file must be one that no one else could have
// changed.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "pelmora/host.h"
#include "pelmora/pc_folder.h"

namespace pelmora::pc {

std::string driver_file_fix(const std::string& path) {
    // Root meets a build user's driver when that user runs the tool or LCDd
    // through sudo: root's copies are the installed ones, or a copy it makes.
    if (geteuid() == 0) {
        std::string folder = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
        return "run an installed copy (the pelmora package), or one of root's own: sudo cp -rT '" +
               (folder.empty() ? "/" : folder) + "' /opt/pelmora, and run the programs from there";
    }
    return "keep drivers where only root or you may change them";
}

std::string driver_file_problem(const std::string& path, const struct stat& st) {
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return "it belongs to user " + std::to_string(st.st_uid) + ", neither to you nor to root; " +
               driver_file_fix(path);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "others may change it (mode " + files::mode_text(st.st_mode) + "); chmod go-w '" + path + "'";
    return {};
}

}  // namespace pelmora::pc
