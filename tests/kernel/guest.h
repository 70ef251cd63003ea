// Debian's kernel in a QEMU guest, with our interface board and display
// behind its parallel port: the kit's kernel boots (boot_guest.sh), runs a
// script of the test's in the guest, and powers off. The board and display
// live in a PC folder of the host, where pelmora-pc shows them while the
// guest runs and after. The guest and the test meet at checkpoints, where
// the guest waits until the test has looked.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "child.h"

namespace pelmora::testing {

class Guest {
public:
    Guest();
    ~Guest();
    Guest(const Guest&) = delete;
    Guest& operator=(const Guest&) = delete;

    // Why no guest can be booted (no kit, no scratch folder); "" when one can.
    const std::string& unusable() const { return unusable_; }

    // pelmora-pc on the board's PC folder: lcd text, state, trace, osc...
    Run hardware(const std::vector<std::string>& args) const;

    // Boots the guest, which runs script with the guest's library
    // (qemu/guest/lib.sh) loaded and OUT set; the kernel's command line gets
    // kernel_args too.
    void boot(const std::string& script, const std::vector<std::string>& kernel_args = {});
    // Waits until the guest is at checkpoint name; false when it ended or
    // the bound passed first.
    bool reached(const std::string& name, std::chrono::seconds bound = std::chrono::seconds(120));
    // Lets the guest go on from checkpoint name.
    void resume(const std::string& name);
    // Waits for the guest to power off: its script's exit status; -1 when
    // it did not end within the bound (it is killed) or never ran to its end.
    int finish(std::chrono::seconds bound = std::chrono::seconds(120));

    // What record NAME left: its output, and its exit status (-1: none).
    std::string output(const std::string& name) const;
    int status(const std::string& name) const;
    // The guest's script's output, its console and QEMU's messages, for a
    // failure's message.
    std::string log() const;
    // The folder the guest shares with the host (OUT), the same path on both.
    const std::string& out() const { return out_; }

private:
    std::string kit_, scratch_, out_, hw_;
    std::string unusable_;
    std::unique_ptr<Child> qemu_;
};

// A number field of pelmora-pc lcd state's JSON; -1 when it is not there.
long state_field(const std::string& state, const std::string& name);

// Each transfer the display lost, from pelmora-pc lcd trace and the same
// trace --raw: its reason, the display's events before it and the port's
// accesses since the last of them, which show what came too soon.
std::string lost_transfers(const std::string& trace, const std::string& raw);

}  // namespace pelmora::testing
