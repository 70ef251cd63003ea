// Port I/O of the emulated PC: who may do it, and where it goes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pelmora/port_search.h"
#include "win_types.h"

namespace pelmora::ports {

// A process may execute port I/O only while it holds a grant (the giveio
// device gives one to the process that opens it). Grants are counted.
PELMORA_API_CXX void grant_port_io();
PELMORA_API_CXX void revoke_port_io();
PELMORA_API_CXX bool port_io_granted();

// Where the PC's port instructions go: the simulated hardware, or a real port.
// Each access gives ERROR_SUCCESS, or the Windows code of why the port cannot
// carry it out (the port then cannot be used at all). A port number where
// nothing sits is no failure: it reads 0xFF.
class Backend {
public:
    virtual ~Backend() = default;
    virtual DWORD in(uint16_t port, uint8_t* value) = 0;
    virtual DWORD out(uint16_t port, uint8_t value) = 0;
    // Before the process changes its user: what only its present user may
    // get is got now, and what it must no longer hold is let go of.
    virtual void before_user_change() {}
};

// The search for a named port in the PC's Plug-and-Play data, read through
// the registry's ANSI functions: what the port address resolver finds.
PELMORA_API_CXX pnp::Found find_pnp_port(std::string_view port_name,
                                         const std::function<void()>& unterminated_path = {});

// The PC's LPT1 base address as the resolver answers it for range 0; 0 when
// it answers none.
PELMORA_API_CXX uint16_t lpt1_base_from_pnp();

// The simulated display's module size; false when the PC's port is not the
// simulated one.
PELMORA_API_CXX bool simulated_module(int* columns, int* rows);
// The simulated display's character ROM, "A00" or "A02"; false as above.
PELMORA_API_CXX bool simulated_rom(std::string* rom);

// How the simulated display stands for a run that is to write to it:
// without power, or powered but not initialised since its power came on
// (still in the 8-bit interface of its reset), it takes none of the tool's
// transfers. NotSimulated when the PC's port is not the simulated one, or
// its board is off the port or dead, where the run says enough.
enum class SimulatedDisplay { NotSimulated, Unpowered, NotInitialised, Ready };
PELMORA_API_CXX SimulatedDisplay simulated_display();

// The PC's port backend: "sim", "ppdev:/PATH" or "ioperm"; false for
// anything else.
PELMORA_API_CXX bool valid_backend_name(const std::string& name);

// Why this process may not use the port instructions at LPT1's base (no
// root, no CAP_SYS_RAWIO, a kernel or processor without them), with the
// fix; "" when it may.
PELMORA_API_CXX std::string ioperm_refusal();

// Why path cannot be a parallel port of the kernel's ppdev driver (it is
// missing, or no character device of ppdev's major number), with the fix;
// "" when it is one.
PELMORA_API_CXX std::string ppdev_node_refusal(const std::string& path);
// Opens the ppdev node path once, read and write, and checks the descriptor
// itself: a character device of ppdev's, whatever the path meant before or
// after. The descriptor, blocking; or -1 with the errno in *error and the
// cause and fix in *why.
PELMORA_API_CXX int open_ppdev_node(const std::string& path, int* error, std::string* why);
// Why this user cannot open the ppdev node path now (the driver is not
// loaded, no port sits behind it, the node is not the user's to open), with
// the fix; "" when nothing stands in the way.
PELMORA_API_CXX std::string ppdev_access_problem(const std::string& path);

// Drops this process's backend, so the next access opens the PC again;
// within the platform, for the tests' reset.
void reset_for_tests();

}  // namespace pelmora::ports
