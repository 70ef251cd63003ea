// Plug-and-Play trees of a test's own in the PC's registry, written as .reg
// text below HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\ACPI, their
// resources encoded as the PC's own are.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pelmora/alloc_config.h"

namespace pelmora::pnp::testing {

constexpr const char* kAcpi = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\ACPI";

// An I/O range (10-bit decode below 0x400), an interrupt, a DMA channel.
Descriptor io(uint32_t start, uint32_t length);
Descriptor irq(uint32_t number);
Descriptor dma(uint32_t channel);
// The fresh PC's printer port: I/O 0x378 and 0x778, IRQ 7, DMA 3.
extern const std::vector<Descriptor> kFour;

// A REG_RESOURCE_LIST with one full descriptor, as .reg data; cut to
// cut_to bytes when given, its count of descriptors their number unless
// given.
std::string alloc(const std::vector<Descriptor>& descriptors, size_t cut_to = 0, int count = -1);

// A key at path below ACPI with the given .reg value lines.
std::string key(const std::string& path, const std::string& values);
// A device at path: PortName in its Device Parameters and AllocConfig in
// its LogConf, each left out when "".
std::string device(const std::string& path, const std::string& port_name, const std::string& alloc_value);

// Replaces the PC's Plug-and-Play data with the keys and values of body.
::testing::AssertionResult use_pnp(const std::string& body);

}  // namespace pelmora::pnp::testing
