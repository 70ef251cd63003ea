// A fresh PC with the resolver's server registered and this thread in a COM
// apartment, as the port library calls the resolver.
#pragma once

#include "fresh_pc.h"
#include "interfaces/tovelan_class1.h"

namespace pelmora::tovelan::testing {

class ResolverPc : public pelmora::testing::FreshPc {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new object, through CoCreateInstance.
    _Class1* create();
    // Open_Port's outcome, its answer and the range the caller sees after.
    struct Answer {
        HRESULT hr;
        SHORT port, range;
    };
    // Open_Port on o; it must leave the name as it was.
    Answer open(_Class1* o, const char16_t* name, SHORT range);

    HMODULE server_ = nullptr;
};

}  // namespace pelmora::tovelan::testing
