// A separate process that does port I/O on the PC named by PELMORA_PC_DIR,
// for the tests of the port backends.
//   init | write TEXT | inp PORT | io in:PORT out:PORT=VALUE ... | hammer N | lock-and-die
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "conio.h"
#include "kernel32.h"
#include "lcd_host.h"
#include "pelmora/pc.h"
#include "pelmora/ports.h"
#include "shared_machine.h"

namespace {

// The port as the tool has it: real port instructions, busy waits.
class RealPort : public pelmora::sim::testing::PortAccess {
public:
    uint8_t in(uint16_t port) override { return static_cast<uint8_t>(_inp(port)); }
    void out(uint16_t port, uint8_t value) override { _outp(port, value); }
    void wait_ms(double ms) override {
        timespec start, now;
        clock_gettime(CLOCK_MONOTONIC, &start);
        do {
            clock_gettime(CLOCK_MONOTONIC, &now);
        } while ((now.tv_sec - start.tv_sec) * 1e3 + (now.tv_nsec - start.tv_nsec) / 1e6 < ms);
    }
};

// in:PORT and out:PORT=VALUE in turn, a line each: the value read or "ok",
// with " error N" when the port could not carry the access out.
int io(int count, char** ops) {
    for (int i = 0; i < count; ++i) {
        std::string op = ops[i];
        bool out = op.rfind("out:", 0) == 0;
        char* end = nullptr;
        auto port = static_cast<unsigned short>(std::strtoul(op.c_str() + (out ? 4 : 3), &end, 0));
        SetLastError(ERROR_SUCCESS);
        if (out) {
            _outp(port, static_cast<int>(std::strtoul(end + 1, nullptr, 0)));
            std::printf("ok");
        } else {
            std::printf("%d", _inp(port));
        }
        if (GetLastError() != ERROR_SUCCESS) std::printf(" error %lu", static_cast<unsigned long>(GetLastError()));
        std::printf("\n");
    }
    return 0;
}

int report(bool ok) {
    std::puts(ok ? "ok" : "timed out");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "inp-without-grant") {
        std::printf("%d\n", _inp(0x379));
        return 0;
    }
    pelmora::ports::grant_port_io();
    RealPort port;
    uint16_t base = pelmora::ports::lpt1_base_from_pnp();
    pelmora::sim::testing::LcdHost host(port, base);
    if (command == "init") return report(host.initialise(2));
    if (command == "write" && argc == 3) return report(host.write_text(argv[2]));
    if (command == "inp" && argc == 3) {
        std::printf("%d\n", _inp(static_cast<unsigned short>(std::strtoul(argv[2], nullptr, 0))));
        return 0;
    }
    if (command == "io") return io(argc - 2, argv + 2);
    if (command == "hammer" && argc == 3) {
        int n = std::atoi(argv[2]);
        for (int i = 0; i < n; ++i) {
            _outp(base, i & 0xFF);
            _inp(base + 1);
        }
        return report(true);
    }
    if (command == "lock-and-die") {
        std::string why;
        auto* machine = pelmora::sim::SharedMachine::open(pelmora::pc::dir_fd(), pelmora::pc::dir(), &why);
        if (!machine) return 2;
        machine->locked([](pelmora::sim::MachineState&) {
            std::puts("holding");
            std::fflush(stdout);
            kill(getpid(), SIGKILL);
            return 0;
        });
        return 3;
    }
    std::fprintf(stderr, "port_probe: unknown command\n");
    return 2;
}
