// The lcdproc client's CPU, memory and uptime screens as the display shows
// them, each in its turn: what the tests that run the client look for.
#pragma once

#include <algorithm>
#include <iterator>
#include <regex>
#include <string>

namespace pelmora::testing {

class LcdprocScreens {
public:
    // Notes each screen that text shows; true once every one was seen.
    bool seen_in(const std::string& text) {
        for (Screen& screen : screens_) screen.seen = screen.seen || std::regex_search(text, screen.looks);
        return missing().empty();
    }
    // The screens not seen yet, by name; "" once all were.
    std::string missing() const {
        std::string names;
        for (const Screen& screen : screens_)
            if (!screen.seen) names += std::string(names.empty() ? "" : " ") + screen.name;
        return names;
    }

private:
    struct Screen {
        const char* name;
        std::regex looks;
        bool seen = false;
    };
    Screen screens_[3] = {
        {"CPU", std::regex("^CPU \\[")},
        // Its memory gauge starts in the M's cell: a gauge of a pixel or more hides it.
        {"memory", std::regex("^(M|\u2592) +[0-9.]+[kMGT]? +[0-9.]+%")},
        {"uptime", std::regex("[0-9]+d [0-9]{2}:[0-9]{2}:[0-9]{2}")},
    };
};

}  // namespace pelmora::testing
