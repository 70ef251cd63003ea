// What a kernel driver of the emulated PC is given, and what it exports.
// A driver is a library the service control manager loads when it starts
// the driver's service: DriverEntry creates its devices, DriverUnload
// deletes them when the service stops.
#pragma once

#include "win_types.h"

typedef LONG NTSTATUS;
#define STATUS_SUCCESS ((NTSTATUS)0x00000000)
#define STATUS_OBJECT_NAME_COLLISION ((NTSTATUS)0xC0000035)
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001)

typedef struct PelmoraDriverServices {
    // Creates the device \\.\name; one that opens it is granted port I/O
    // until it closes its last handle when grants_port_io is set.
    NTSTATUS (*create_device)(const char* name, BOOL grants_port_io);
    void (*delete_device)(const char* name);
} PelmoraDriverServices;

typedef NTSTATUS (*PelmoraDriverEntry)(const PelmoraDriverServices* services);
typedef void (*PelmoraDriverUnload)(const PelmoraDriverServices* services);
