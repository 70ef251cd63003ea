// Whether a driver's file may be loaded: a driver runs with the rights of
// whoever starts it, so its file must be one that no one else could have
// changed.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "pelmora/host.h"
#include "pelmora/pc_folder.h"

namespace pelmora::pc {

std::string driver_file_problem(const std::string& path, const struct stat& st) {
    const uid_t me = geteuid();
    if (st.st_uid != me && st.st_uid != 0) {
        std::string problem = "it belongs to user " + std::to_string(st.st_uid) + ", neither to you nor to root";
        // Root meets a build's driver when a build user runs the tool or LCDd
        // through sudo: an installed copy is root's, or the file can be made so.
        if (me == 0)
            return problem + "; run an installed copy (the pelmora package), or give the file to root: sudo chown root: '" +
                   path + "'";
        return problem + "; run your own copy of the programs, or an installed one (the pelmora package)";
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "others may change it (mode " + files::mode_text(st.st_mode) + "); chmod go-w '" + path + "'";
    return {};
}

}  // namespace pelmora::pc
