// kill_mid_transfer BASE PULSES COMMAND...: runs COMMAND and kills it
// (SIGKILL) in the middle of a write to the display: once the port's E line
// (control bit 1) has gone high PULSES times with RW (bit 0) low, while it
// is high. Watches the control
// register by the processor's port instructions, which read the register as
// the port holds it and write nothing. Root only (ioperm). Prints the
// control value it saw at the kill; exits 0 once it killed the run, 1 when
// the run ended first, 2 on a usage or system error.
#include <signal.h>
#include <sys/io.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: kill_mid_transfer BASE PULSES COMMAND...\n");
        return 2;
    }
    unsigned control_port = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 0)) + 2;
    long pulses = std::strtol(argv[2], nullptr, 0);
    if (ioperm(control_port, 1, 1) != 0) {
        std::perror("kill_mid_transfer: ioperm");
        return 2;
    }
    pid_t child = fork();
    if (child == 0) {
        execvp(argv[3], argv + 3);
        std::perror("kill_mid_transfer: exec");
        _exit(127);
    }
    constexpr unsigned char kE = 0x02, kRw = 0x01;
    bool high = inb(control_port) & kE;
    long rises = 0;
    int status;
    while (waitpid(child, &status, WNOHANG) == 0) {
        unsigned char control = inb(control_port);
        bool now = control & kE;
        if (now && !high && !(control & kRw) && ++rises >= pulses) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            std::printf("killed with control 0x%02X after %ld write pulses\n", control, rises);
            return 0;
        }
        high = now;
    }
    std::printf("the run ended after %ld write pulses, before the %ldth\n", rises, pulses);
    return 1;
}
