// The .reg reader on any bytes: it either parses or says why, never more.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pelmora/reg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<pelmora::regfile::Entry> entries;
    std::string error;
    if (!pelmora::regfile::parse(pelmora::regfile::decode_file(bytes), &entries, &error) && error.empty())
        __builtin_trap();  // a refusal always says why
    return 0;
}
