#include "pelmora/windows_paths.h"

#include <cctype>

#include "pelmora/text.h"

namespace pelmora::paths {

std::string to_host(std::string_view windows_path_ansi) {
    std::string path = text::ansi_to_utf8(windows_path_ansi);
    if (path.size() >= 2 && path[1] == ':' && isalpha(static_cast<unsigned char>(path[0]))) path.erase(0, 2);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

std::string to_windows(std::string_view host_path) {
    std::string path = text::utf8_to_ansi(host_path);
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

}  // namespace pelmora::paths
