// The port as every client of the system takes it: varezede.dll bound by
// file name, UnLock_, OpenPort("LPT1", 0), the register functions, and
// Lock_ at the end. Works on every backend of the PC.
#pragma once

#include <string>

#include "board/board_bus.h"
#include "port_client/varezede.h"
#include "windows.h"

namespace pelmora::lcdd {

class VarezedePort : public board::Registers {
public:
    VarezedePort() = default;
    VarezedePort(const VarezedePort&) = delete;
    VarezedePort& operator=(const VarezedePort&) = delete;
    ~VarezedePort() override { close(); }

    // Port access taken and LPT1 opened; false with *why when not, and then
    // nothing is held.
    bool open(std::string* why);
    // Lock_, when open() took port access; why it failed, or "".
    std::string close();
    // Lock_ is another process's to call, after this one's end: close()
    // gives nothing back.
    void leave_lock_to_another_process() { access_taken_ = false; }

    uint8_t read_control() override { return checked(calls_.Cteni_Control()); }
    void write_control(uint8_t value) override { checked(calls_.Zapis_Control(value)); }
    uint8_t read_status() override { return checked(calls_.Cteni_Status()); }
    void write_data(uint8_t value) override { checked(calls_.Zapis_Data(value)); }
    uint8_t read_data() override { return checked(calls_.Cteni_Data()); }
    std::string port_fault() override;

private:
    bool bind(std::string* why);
    // The first failure since port_fault() last looked is kept for it.
    uint8_t checked(LONG result) {
        if (fault_code_ == 0) {
            fault_code_ = calls_.Error();
            if (fault_code_ != 0) fault_system_code_ = GetLastError();
        }
        return static_cast<uint8_t>(result & 0xFF);
    }

    HMODULE library_ = nullptr;
    port_client::VarezedeCalls calls_;
    bool access_taken_ = false;
    LONG fault_code_ = 0;
    DWORD fault_system_code_ = 0;
};

// The system's text for a Win32 error code, without its line end; "error N"
// when the system has none.
std::string system_text(DWORD code);

}  // namespace pelmora::lcdd
