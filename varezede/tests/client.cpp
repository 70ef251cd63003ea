/*
 * Runs the probe as a process of its own and cuts its output into lines, or lays out a folder to
 * start a copy of it from. The first uses the probe where it was built; the second hands back the
 * copy's path, and the caller runs it.
 */
#include "client.h"

#include <filesystem>
#include <sstream>

namespace pelmora::varezede::testing {

std::vector<std::string> client(const std::vector<std::string>& calls) {
    auto r = pelmora::testing::run(pelmora::testing::test_program("varezede_probe"), calls);
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    // An unended last line still counts, and no output gives no lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string install_folder(const std::string& scratch, const std::string& server_dir) {
    namespace fs = std::filesystem;
    fs::create_directories(scratch);
    fs::path bin = fs::path(pelmora::testing::bin_program("varezede.dll")).parent_path();
    // A missing source file makes copy_file throw.
    for (const char* file : {"libpelmora_platform.so", "varezede.dll", "Giveio.sys"})
        fs::copy_file(bin / file, fs::path(scratch) / file, fs::copy_options::overwrite_existing);
    fs::copy_file(pelmora::testing::test_program("varezede_probe"), fs::path(scratch) / "varezede_probe",
                  fs::copy_options::overwrite_existing);
    if (!server_dir.empty())
        fs::copy_file(fs::path(server_dir) / "Tovelan.dll", fs::path(scratch) / "Tovelan.dll",
                      fs::copy_options::overwrite_existing);
    return (fs::path(scratch) / "varezede_probe").string();
}

}  // namespace pelmora::varezede::testing
