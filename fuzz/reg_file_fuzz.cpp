// The .reg reader on any bytes: it either parses or says why, never more,
// and reading a line at a time says the same as decoding the whole file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pelmora/reg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<pelmora::regfile::Entry> entries;
    std::string error, checked_error;
    bool parsed = pelmora::regfile::parse(pelmora::regfile::decode_file(bytes), &entries, &error);
    if (!parsed && error.empty()) __builtin_trap();  // a refusal always says why
    if (pelmora::regfile::check_file(bytes, &checked_error) != parsed || checked_error != error) __builtin_trap();
    return 0;
}
