// Resource lists written by the encoder and read back by the decoder at the
// places the port address resolver reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pelmora/alloc_config.h"

namespace pelmora::pnp {
namespace {

std::string bytes(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// The fresh PC's printer port, byte for byte as Windows XP keeps it.
TEST(AllocConfig, TheEncoderWritesTheListWindowsKeeps) {
    std::string printer = resource_list(
        {io_port_range(0x378, 8, true), io_port_range(0x778, 3, true), interrupt(7), dma_channel(3)});
    EXPECT_EQ(printer, bytes({0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                              0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x05, 0x00, 0x78, 0x03, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x01, 0x05, 0x00, 0x78, 0x07,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x01, 0x01, 0x00,
                              0x07, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x04, 0x01,
                              0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    // A PCI card's range decodes all 16 address bits.
    std::string card = resource_list({io_port_range(0xE800, 8, false)});
    EXPECT_EQ(card.substr(20), bytes({0x01, 0x01, 0x11, 0x00, 0x00, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08,
                                      0x00, 0x00, 0x00}));
}

TEST(AllocConfig, TheDecoderAnswersWhatTheResolverAnswers) {
    std::string printer = resource_list(
        {io_port_range(0x378, 8, true), io_port_range(0x778, 3, true), interrupt(7), dma_channel(3)});
    std::string two = resource_list({io_port_range(0x3BC, 4, true), interrupt(5)});
    std::string one_of_two = resource_list({io_port_range(0x378, 8, true), io_port_range(0x778, 3, true)});
    one_of_two[16] = 1;  // the count says one
    struct Case {
        const char* what;
        std::string data;
        std::optional<uint16_t> range0, range1;  // the bases answered
        Getters getters;
        bool first_start_read;
    } cases[] = {
        {"four descriptors", printer, 0x378, 0x778, {true, 4, 7, 3}, true},
        {"an I/O range and an interrupt", two, 0x3BC, std::nullopt, {true, 2, 5, -1}, true},
        {"an interrupt first: byte 44 is then in the range", resource_list({interrupt(7), io_port_range(0x378, 8, true)}),
         std::nullopt, 0x378, {true, 2, 0, -1}, true},
        {"a range beyond the count", one_of_two, 0x378, std::nullopt, {true, 1, -1, -1}, true},
        {"a start above 16 bits: its two lowest bytes", resource_list({io_port_range(0x12378, 8, false), interrupt(7)}),
         0x2378, std::nullopt, {true, 2, 7, -1}, true},
        {"a card above 0x8000",
         resource_list({io_port_range(0xE800, 8, false), io_port_range(0xEC00, 4, false), interrupt(11)}), 0xE800,
         0xEC00, {true, 3, -1, -1}, true},
        // A byte the resolver reads is missing: it answers nothing.
        {"data that ends before the interrupt", two.substr(0, 40), std::nullopt, std::nullopt, {false, 2, -1, -1}, true},
        {"data that ends in the first start", two.substr(0, 25), std::nullopt, std::nullopt, {false, 2, -1, -1}, false},
        {"no data", "", std::nullopt, std::nullopt, {false, -1, -1, -1}, false},
    };
    for (const auto& c : cases) {
        Getters g = getters(c.data);
        EXPECT_EQ(g.complete, c.getters.complete) << c.what;
        EXPECT_EQ(g.count, c.getters.count) << c.what;
        EXPECT_EQ(g.irq, c.getters.irq) << c.what;
        EXPECT_EQ(g.dma, c.getters.dma) << c.what;
        EXPECT_EQ(answered_base(c.data, 0), c.range0) << c.what;
        EXPECT_EQ(answered_base(c.data, 1), c.range1) << c.what;
        EXPECT_EQ(port_range(c.data, 0).complete, c.first_start_read) << c.what;
    }
}

}  // namespace
}  // namespace pelmora::pnp
