// A separate process that does port I/O on the PC named by PELMORA_PC_DIR,
// for the tests of the port backends.
//   init | write TEXT | inp PORT | io in:PORT out:PORT=VALUE ... | hammer N | lock-and-die
//   | hold-lock COLUMNSxROWS (sets the module, holding the lock until a line comes)
//   | keep-open (maps the machine and keeps it until a line comes)
//   | hammer-until-told (says "running" with the port open, then accesses it until a line
//     comes and once after it, then says how many accesses failed)
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "board/board_bus.h"
#include "board/hd44780_commands.h"
#include "conio.h"
#include "kernel32.h"
#include "pelmora/pc.h"
#include "pelmora/ports.h"
#include "sim/shared_machine.h"

namespace {

// The port's registers by port instructions, as a granted process has them.
class RealPort : public pelmora::board::Registers {
public:
    explicit RealPort(uint16_t base) : base_(base) {}
    uint8_t read_control() override { return access([&] { return _inp(base_ + 2); }); }
    void write_control(uint8_t value) override { access([&] { return _outp(base_ + 2, value); }); }
    uint8_t read_status() override { return access([&] { return _inp(base_ + 1); }); }
    void write_data(uint8_t value) override { access([&] { return _outp(base_, value); }); }
    uint8_t read_data() override { return access([&] { return _inp(base_); }); }
    std::string port_fault() override {
        std::string why = failed_ ? "the port cannot carry accesses out" : "";
        failed_ = false;
        return why;
    }

private:
    // An access the port cannot carry out leaves its cause as the last error.
    template <typename Access>
    uint8_t access(Access instruction) {
        SetLastError(ERROR_SUCCESS);
        int value = instruction();
        if (GetLastError() != ERROR_SUCCESS) failed_ = true;
        return static_cast<uint8_t>(value);
    }
    uint16_t base_;
    bool failed_ = false;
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
    uint16_t base = pelmora::ports::lpt1_base_from_pnp();
    if (command == "init" || (command == "write" && argc == 3)) {
        RealPort port(base);
        pelmora::board::BoardBus bus(port);
        bus.resync();
        pelmora::board::Hd44780Commands lcd(bus);
        if (command == "init") return report(lcd.initialise(true));
        bool ok = true;
        for (const char* c = argv[2]; *c && ok; ++c) ok = lcd.data(static_cast<uint8_t>(*c));
        return report(ok);
    }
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
    if (command == "hammer-until-told") {
        _inp(base + 1);  // the port open before it says so
        std::puts("running");
        std::fflush(stdout);
        unsigned long failed = 0;
        pollfd told{STDIN_FILENO, POLLIN, 0};
        // The access after the line is a last one: the disk as the test left it.
        bool last = false;
        for (unsigned i = 0; !last; ++i) {
            last = poll(&told, 1, 0) != 0;
            SetLastError(ERROR_SUCCESS);
            _outp(base, i & 0xFF);
            _inp(base + 1);
            if (GetLastError() != ERROR_SUCCESS) ++failed;
        }
        std::printf("failed %lu\n", failed);
        return 0;
    }
    if (command == "lock-and-die") {
        std::string why;
        auto* machine = pelmora::sim::SharedMachine::open(pelmora::pc::dir_fd(), pelmora::pc::dir(), &why);
        if (!machine) return 2;
        machine->locked(
            [](pelmora::sim::MachineState&) {
                std::puts("holding");
                std::fflush(stdout);
                kill(getpid(), SIGKILL);
            },
            &why);
        return 3;
    }
    if (command == "hold-lock" && argc == 3) {
        std::string why;
        std::unique_ptr<pelmora::sim::SharedMachine> machine(
            pelmora::sim::SharedMachine::open(pelmora::pc::dir_fd(), pelmora::pc::dir(), &why));
        if (!machine) return 2;
        unsigned columns = 0, rows = 0;
        if (std::sscanf(argv[2], "%ux%u", &columns, &rows) != 2) return 2;
        machine->locked(
            [&](pelmora::sim::MachineState& s) {
                s.module.columns = static_cast<uint8_t>(columns);
                s.module.rows = static_cast<uint8_t>(rows);
                std::puts("holding");
                std::fflush(stdout);
                char c;
                while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
                }
            },
            &why);
        std::puts("released");
        std::fflush(stdout);
        return 0;
    }
    if (command == "keep-open") {
        std::string why;
        auto* machine = pelmora::sim::SharedMachine::open(pelmora::pc::dir_fd(), pelmora::pc::dir(), &why);
        std::puts(machine ? "open" : why.c_str());
        std::fflush(stdout);
        char c;
        while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
        }
        delete machine;
        return 0;
    }
    std::fprintf(stderr, "port_probe: unknown command\n");
    return 2;
}
