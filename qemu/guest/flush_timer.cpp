// flush_timer PELMORA_SO FLUSHES [MARK]: pelmora.so loaded as LCDd loads
// it, on the PC that PELMORA_PC_DIR names, flushes a full 16x2 screen
// FLUSHES times, every cell changed each time, and prints the mean and the
// shortest time of one flush in microseconds: "mean_us N min_us N". With
// MARK, once the driver is up it makes the file MARK.at and waits (a minute
// at most) for MARK.go before the timed flushes, so that whoever watches
// the port can start counting there.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include "loaded_driver.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: flush_timer PELMORA_SO FLUSHES [MARK]\n");
        return 2;
    }
    long flushes = std::strtol(argv[2], nullptr, 10);
    pelmora::lcdd::testing::LoadedDriver driver(argv[1], {{"Size", "16x2"}});
    if (!driver.loaded()) {
        std::fprintf(stderr, "flush_timer: %s\n", driver.why().c_str());
        return 1;
    }
    if (driver.init() != 0) {
        std::fprintf(stderr, "flush_timer: the driver's init failed\n");
        return 1;
    }
    auto fill = [&](char c) {
        for (int y = 1; y <= 2; ++y) driver.string(1, y, std::string(16, c));
    };
    fill('A');
    driver.flush();
    if (argc == 4) {
        std::string mark = argv[3];
        if (FILE* at = std::fopen((mark + ".at").c_str(), "w")) std::fclose(at);
        for (int tries = 0; access((mark + ".go").c_str(), F_OK) != 0; ++tries) {
            if (tries == 6000) {
                std::fprintf(stderr, "flush_timer: nobody made %s.go\n", mark.c_str());
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    double total_us = 0, shortest_us = 1e18;
    for (long n = 0; n < flushes; ++n) {
        fill(n % 2 ? 'A' : 'B');
        auto start = std::chrono::steady_clock::now();
        driver.flush();
        std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
        total_us += spent.count();
        shortest_us = std::min(shortest_us, spent.count());
    }
    std::printf("mean_us %.0f min_us %.0f\n", total_us / static_cast<double>(flushes), shortest_us);
    return 0;
}
