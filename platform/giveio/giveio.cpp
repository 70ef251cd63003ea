// Giveio.sys, the stand-in for the giveio kernel driver: started as a
// kernel-driver service it creates the device \\.\giveio, and a process that
// opens that device may execute port I/O until it closes it.
#include "pelmora/driver.h"

extern "C" {

__attribute__((visibility("default"))) NTSTATUS DriverEntry(const PelmoraDriverServices* services) {
    return services->create_device("giveio", TRUE);
}

__attribute__((visibility("default"))) void DriverUnload(const PelmoraDriverServices* services) {
    services->delete_device("giveio");
}
}
