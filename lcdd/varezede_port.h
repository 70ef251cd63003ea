// The port as every client of the system takes it: varezede.dll bound by
// file name, UnLock_, OpenPort("LPT1", 0), the register functions, and
// Lock_ at the end. Works on every backend of the PC.
#pragma once

#include <string>

#include "board/board_bus.h"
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

    uint8_t read_control() override { return checked(cteni_control_()); }
    void write_control(uint8_t value) override { checked(zapis_control_(value)); }
    uint8_t read_status() override { return checked(cteni_status_()); }
    void write_data(uint8_t value) override { checked(zapis_data_(value)); }
    uint8_t read_data() override { return checked(cteni_data_()); }
    std::string port_fault() override;

private:
    using Call = LONG(WINAPI*)();
    using Write = LONG(WINAPI*)(LONG);

    bool bind(std::string* why);
    // The first failure since port_fault() last looked is kept for it.
    uint8_t checked(LONG result) {
        if (fault_code_ == 0) {
            fault_code_ = error_();
            if (fault_code_ != 0) fault_system_code_ = GetLastError();
        }
        return static_cast<uint8_t>(result & 0xFF);
    }

    HMODULE library_ = nullptr;
    Call unlock_ = nullptr, lock_ = nullptr, error_ = nullptr, handle_create_file_ = nullptr;
    Call cteni_control_ = nullptr, cteni_status_ = nullptr, cteni_data_ = nullptr;
    Write zapis_control_ = nullptr, zapis_data_ = nullptr;
    LONG(WINAPI* open_port_)(LPCSTR, LONG) = nullptr;
    bool access_taken_ = false;
    LONG fault_code_ = 0;
    DWORD fault_system_code_ = 0;
};

// The system's text for a Win32 error code, without its line end.
std::string system_text(DWORD code);

}  // namespace pelmora::lcdd
