/*
 * Passes report_message's headed text on to report, which alone chooses between the server's log
 * and standard error.
 */
#include "report.h"

#include <dlfcn.h>

#include <cstdio>

#include "lcdd_api.h"

namespace pelmora::lcdd {

void report(int level, const std::string& text) {
    using Report = void (*)(int, const char*, ...);
    // A static: the lookup runs at the first call only, and its result, null included, holds for
    // the life of the process.
    static auto server = reinterpret_cast<Report>(dlsym(RTLD_DEFAULT, "report"));
    // The text is never the format: it may hold a '%'.
    if (server) server(level, "%s", text.c_str());
    else std::fprintf(stderr, "%s\n", text.c_str());
}

void report_message(messages::Severity severity, const std::string& text) {
    int level = severity == messages::Severity::Error     ? kError
                : severity == messages::Severity::Warning ? kWarning
                                                          : kNotice;
    report(level, "pelmora: " + text);
}

}  // namespace pelmora::lcdd
