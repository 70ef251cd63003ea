// Class1 on Plug-and-Play trees of the test's own, called through its
// vtable and late-bound through IDispatch.
#include <gtest/gtest.h>

#include <cstring>

#include "child.h"
#include "pnp_trees.h"
#include "resolver_pc.h"

namespace {

using namespace pelmora::pnp::testing;

// Adds to the PC fixture a checked getter call and a look at the LPTx value that Open_Port leaves
// in the user's registry.
class Resolver : public pelmora::tovelan::testing::ResolverPc {
protected:
    SHORT get(HRESULT (WINAPI _Class1::*getter)(SHORT*), _Class1* o) {
        // A value the getters are not expected to give, so one that succeeds without writing is
        // noticed.
        SHORT v = 0x5A5A;
        EXPECT_EQ((o->*getter)(&v), S_OK);
        return v;
    }
    // Gives "none" for a missing key, a missing value or a type other than REG_DWORD. The eight
    // digits show the high 16 bits too, so a sign carried into them would be seen.
    std::string lptx() {
        HKEY key;
        if (RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\Velnorik\\Tovelan", &key) != 0) return "none";
        DWORD v = 0, size = 4, type = 0;
        LONG status = RegQueryValueExA(key, "LPTx", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
        RegCloseKey(key);
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08X", v);
        return status == 0 && type == REG_DWORD ? buf : "none";
    }
};

TEST_F(Resolver, TheFreshPcsPortsAndTheirResources) {
    _Class1* o = create();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(get(&_Class1::GET_IRQ, o), 0);  // a new object
    EXPECT_EQ(get(&_Class1::GET_DMA, o), 0);
    EXPECT_EQ(get(&_Class1::GET_Typ_Port, o), 0);
    Answer a = open(o, u"LPT1", 0);
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.port, 0x378);
    // Typ_Port is the number of descriptors in the list: two I/O ranges, an interrupt and a DMA
    // channel make 4.
    EXPECT_EQ(get(&_Class1::GET_Typ_Port, o), 4);
    EXPECT_EQ(get(&_Class1::GET_IRQ, o), 7);
    EXPECT_EQ(get(&_Class1::GET_DMA, o), 3);
    EXPECT_EQ(lptx(), "0x00000378");
    EXPECT_EQ(open(o, u"LPT1", 1).port, 0x778);
    EXPECT_EQ(lptx(), "0x00000778");  // the second range's base alone

    // The range goes in as 1 and must come back as 0. COM2 is then found by its first range.
    a = open(o, u"COM2", 1);
    EXPECT_EQ(a.port, 0x2F8);
    EXPECT_EQ(a.range, 0);  // a serial port is looked up with range 0
    // A COM lookup does not touch LPTx, so the base of LPT1's second range is still there.
    EXPECT_EQ(lptx(), "0x00000778");
    EXPECT_EQ(get(&_Class1::GET_IRQ, o), 3);
    // COM2 lists no DMA channel. The getter must say -1 and not the 3 left from LPT1.
    EXPECT_EQ(get(&_Class1::GET_DMA, o), -1);
    o->Release();
}

TEST_F(Resolver, NamesAndRangesItRefuses) {
    _Class1* o = create();
    // Near misses: lower case, a number past 4, too short, a blank behind, and empty. They are
    // refused by an exact comparison before the search, and a refusal is still S_OK with port -1.
    for (const char16_t* name : {u"lpt1", u"LPT5", u"LPT", u"LPT1 ", u""}) {
        Answer a = open(o, name, 0);
        EXPECT_EQ(a.hr, S_OK);
        EXPECT_EQ(a.port, -1);
    }
    for (SHORT range : {SHORT{2}, SHORT{-1}}) {
        Answer a = open(o, u"LPT1", range);
        EXPECT_EQ(a.port, -1);
        // Unlike a serial port's, a refused range is handed back as it came.
        EXPECT_EQ(a.range, range);
    }
    EXPECT_EQ(lptx(), "none");
    o->Release();
}

TEST_F(Resolver, PortNamesAreCutOrFilledToFourCharacters) {
    struct Case {
        const char* stored;
        SHORT expected;
    } cases[] = {{"LPT12", 0x278}, {"LPT", -1}, {"lpt1", -1}, {"LPT1", 0x278}};
    for (const auto& c : cases) {
        ASSERT_TRUE(use_pnp(device("PNP0401\\1", c.stored, alloc({io(0x278, 8), irq(5)}))));
        _Class1* o = create();
        EXPECT_EQ(open(o, u"LPT1", 0).port, c.expected) << c.stored;
        o->Release();
    }
}

TEST_F(Resolver, TheWalkRestartsAtTheFirstSiblingOfTheMatch) {
    // Subkeys A and B of one device: A holds AllocConfig, B the name.
    std::string base = std::string(kAcpi) + "\\PNP0401\\1";
    // A is passed first, while the name is still unknown, so its AllocConfig is not read. B then
    // matches, the index goes back to 0, and the second visit to A reads it.
    ASSERT_TRUE(use_pnp("[" + base + "\\A]\r\n\"AllocConfig\"=" + alloc(kFour) + "\r\n[" + base + "\\B]\r\n\"PortName\"=\"LPT1\"\r\n"));
    _Class1* o = create();
    EXPECT_EQ(open(o, u"LPT1", 0).port, 0x378);
    o->Release();
}

TEST_F(Resolver, TwoDescriptorsAndAMatchWithoutResources) {
    ASSERT_TRUE(use_pnp(device("PNP0401\\1", "LPT1", alloc({io(0x378, 8), irq(7)}))));
    _Class1* o = create();
    EXPECT_EQ(open(o, u"LPT1", 0).port, 0x378);
    EXPECT_EQ(get(&_Class1::GET_IRQ, o), 7);
    EXPECT_EQ(get(&_Class1::GET_DMA, o), -1);
    EXPECT_EQ(get(&_Class1::GET_Typ_Port, o), 2);
    EXPECT_EQ(open(o, u"LPT1", 1).port, -1);  // the interrupt descriptor is no port base
    EXPECT_EQ(get(&_Class1::GET_IRQ, o), 7);  // the getters decode as before
    EXPECT_EQ(lptx(), "0x00000378");
    o->Release();

    // The name's device has none: another device's does not answer for it.
    ASSERT_TRUE(use_pnp(device("PNP0401\\1", "LPT1", "") + device("PNP0501\\1", "COM1", alloc({io(0x3F8, 8), irq(4)}))));
    o = create();
    EXPECT_EQ(open(o, u"LPT1", 0).port, -1);
    o->Release();
}

TEST_F(Resolver, APortAbove0x8000KeepsItsBitPattern) {
    ASSERT_TRUE(use_pnp(device("PNP0401\\1", "LPT1", alloc({io(0xE800, 8), io(0xEC00, 4), irq(11)}))));
    _Class1* o = create();
    Answer a = open(o, u"LPT1", 0);
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.port, static_cast<SHORT>(0xE800));
    EXPECT_EQ(lptx(), "0x0000E800");
    EXPECT_EQ(open(o, u"LPT1", 1).port, static_cast<SHORT>(0xEC00));
    o->Release();
}

TEST_F(Resolver, ResourceDataThatEndsTooSoonFailsTheCall) {
    ASSERT_TRUE(use_pnp(device("PNP0401\\1", "LPT1", alloc({io(0x378, 8)}))));
    _Class1* o = create();
    Answer a = open(o, u"LPT1", 1);  // 36 bytes: no second range
    EXPECT_EQ(a.hr, CTL_E_ILLEGALFUNCTIONCALL);
    EXPECT_EQ(lptx(), "none");
    ASSERT_TRUE(use_pnp(device("PNP0401\\1", "LPT1", alloc({io(0x378, 8), irq(7)}, 40))));
    EXPECT_EQ(open(o, u"LPT1", 0).hr, CTL_E_ILLEGALFUNCTIONCALL);  // two descriptors, no interrupt byte
    EXPECT_EQ(get(&_Class1::GET_Typ_Port, o), 2);  // what it held at the fault
    o->Release();
}

TEST_F(Resolver, ATooLongPathIsPassedOver) {
    std::string long_name(220, 'k');
    // The ACPI path has 34 characters, so the device's has 34 + 1 + 7 + 1 + 220 = 263. Cut to 255
    // it names no key, and the walk gets no further into it.
    ASSERT_TRUE(use_pnp(device("PNP0401\\" + long_name, "LPT1", alloc(kFour))));
    _Class1* o = create();
    EXPECT_EQ(open(o, u"LPT1", 0).port, -1);  // its subkeys' paths are cut
    o->Release();
}

TEST_F(Resolver, AParentPathOfAFull255CharactersIsReported) {
    // ACPI\A\B is exactly 255 characters: its text loses its NUL, so its
    // subkey C's parent has no end, and the box says so.
    std::string a(200, 'a'), b(19, 'b');
    ASSERT_TRUE(use_pnp("[" + std::string(kAcpi) + "\\" + a + "\\" + b + "\\C]\r\n" +
            device("PNP0401\\1", "LPT1", alloc(kFour))));
    _Class1* o = create();
    ::testing::internal::CaptureStderr();
    Answer answer = open(o, u"LPT1", 0);
    std::string boxes = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(boxes, std::string(program_invocation_short_name) +
                         ": error in the system registry: a key's path in the Plug-and-Play data is 255 characters or "
                         "longer, and is passed over; pelmora-pc reg query "
                         "'HKLM\\SYSTEM\\CurrentControlSet\\Enum\\ACPI' /s shows the keys\n"
                         "Tovelan: Chyba v systémových registrech\n");
    EXPECT_EQ(answer.port, 0x378);  // the walk goes on past it
    o->Release();
}

// Goes the way a script does: names to ids, then Invoke with variants. The ids must be those the
// type library gives.
TEST_F(Resolver, LateBoundThroughIDispatch) {
    IDispatch* d = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_Class1, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d)),
              S_OK);
    struct Name {
        const char16_t* name;
        DISPID id;
    } names[] = {{u"Open_Port", 0x60030000}, {u"open_port", 0x60030000}, {u"GET_IRQ", 0x60030003},
                 {u"GET_DMA", 0x60030004}, {u"GET_Typ_Port", 0x60030005}};
    for (const auto& n : names) {
        LPOLESTR text = const_cast<LPOLESTR>(n.name);
        DISPID id = 0;
        EXPECT_EQ(d->GetIDsOfNames(IID_NULL, &text, 1, 0, &id), S_OK);
        EXPECT_EQ(id, n.id);
    }
    LPOLESTR unknown = const_cast<LPOLESTR>(u"Close_Port");
    DISPID id = 0;
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, &unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
    // A name that is not found has its id overwritten, too.
    EXPECT_EQ(id, DISPID_UNKNOWN);

    BSTR name = SysAllocString(u"LPT1");
    SHORT range = 1;
    VARIANT args[2];
    args[1].vt = VT_BSTR | VT_BYREF;  // the first argument comes last
    args[1].pbstrVal = &name;
    args[0].vt = VT_I2 | VT_BYREF;
    args[0].piVal = &range;
    // Two arguments, none of them named.
    DISPPARAMS params{args, nullptr, 2, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(d->Invoke(0x60030000, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_I2);
    EXPECT_EQ(result.iVal, 0x778);

    // By value too, and the getters.
    args[1].vt = VT_BSTR;
    // The method takes a pointer to the name, so Invoke has to supply one for a plain BSTR. The
    // range below is likewise turned from VT_I4 into the SHORT behind a pointer.
    args[1].bstrVal = name;
    args[0].vt = VT_I4;
    args[0].lVal = 0;
    EXPECT_EQ(d->Invoke(0x60030000, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.iVal, 0x378);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // Both flags together are accepted for a method; late-binding callers that cannot tell a
    // method from a property send them so.
    EXPECT_EQ(d->Invoke(0x60030003, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(result.iVal, 7);

    // What it refuses.
    UINT arg_error = 99;
    // The text "LPT1" is no number and cannot become the range.
    args[0].vt = VT_BSTR;
    args[0].bstrVal = name;
    EXPECT_EQ(d->Invoke(0x60030000, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &arg_error), DISP_E_TYPEMISMATCH);
    // The index counts in the array's reversed order, so 0 is the range, the last argument.
    EXPECT_EQ(arg_error, 0u);
    EXPECT_EQ(d->Invoke(0x60030000, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(d->Invoke(0x12345, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
    // The variants only borrowed the name, so it is freed once, here, and they are not cleared.
    SysFreeString(name);
    d->Release();
}

// Covers what the server exports, by way of GetProcAddress, and then how the COM runtime treats
// unknown classes and its own initialisation count.
TEST_F(Resolver, TheServerAndItsRuntime) {
    // The factory: no aggregation, no other class.
    auto get_class = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(GetProcAddress(server_, "DllGetClassObject")));
    auto can_unload = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(server_, "DllCanUnloadNow")));
    IClassFactory* factory = nullptr;
    // An interface id stands in for a class the server does not have.
    EXPECT_EQ(get_class(IID_IDispatch, IID_IClassFactory, reinterpret_cast<void**>(&factory)), CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(get_class(CLSID_Class1, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IUnknown* object = nullptr;
    // The factory itself serves as the outer object; any non-null one is refused.
    EXPECT_EQ(factory->CreateInstance(factory, IID_IUnknown, reinterpret_cast<void**>(&object)), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    // The factory is still held here, and the library may be unloaded all the same.
    EXPECT_EQ(can_unload(), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
    EXPECT_EQ(can_unload(), S_FALSE);
    object->Release();
    EXPECT_EQ(can_unload(), S_OK);
    factory->Release();

    // The runtime's refusals.
    void* none = reinterpret_cast<void*>(0x1);
    const CLSID unknown = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &none), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(none, nullptr);
    // The thread already has a single-threaded apartment. The refused call adds nothing to the
    // count, so no CoUninitialize belongs to it.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    // S_FALSE means already initialised, but it counts. Two CoUninitialize calls follow: one for
    // this, one for the initialisation the test began with.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoCreateInstance(CLSID_Class1, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &none), CO_E_NOTINITIALIZED);
    // Puts back the initialisation that the second CoUninitialize took away.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
}

}  // namespace

namespace {

// One argument of a late-bound call, and what the caller sees in it afterwards.
struct LateArgument {
    // How the argument is passed: a number by reference, a variant by reference, a variant that
    // itself refers to a number, a null pointer of either sort, or plainly by value.
    enum Kind { I2Ref, I4Ref, VariantRef, VariantRefToI4Ref, NullRef, NullVariantRef, ByValue };
    LateArgument(Kind k, VARIANT v) : kind(k), value(v) { VariantInit(&inner); }

    Kind kind;
    VARIANT value;  // the value by itself, or the one referred to

    // The caller's variables. What make returns may point into this object, so it must stay where
    // it is until the call is over and seen has been asked.
    SHORT i2 = 0;
    LONG i4 = 0;
    BSTR text = nullptr;
    VARIANT inner;

    VARIANT make() {
        VARIANT v;
        VariantInit(&v);
        VariantInit(&inner);
        switch (kind) {
            case I2Ref: i2 = value.iVal; v.vt = VT_I2 | VT_BYREF; v.piVal = &i2; break;
            case I4Ref: i4 = value.lVal; v.vt = VT_I4 | VT_BYREF; v.plVal = &i4; break;
            case VariantRef:
                // A change to the same type makes a copy with a string of its own, so clearing it
                // later does not free the kept text.
                VariantChangeType(&inner, &value, 0, value.vt);
                v.vt = VT_VARIANT | VT_BYREF;
                v.pvarVal = &inner;
                break;
            case VariantRefToI4Ref:
                i4 = value.lVal;
                // Two steps of reference: the outer variant points to inner, which points to i4. A
                // change has to arrive in i4.
                inner.vt = VT_I4 | VT_BYREF;
                inner.plVal = &i4;
                v.vt = VT_VARIANT | VT_BYREF;
                v.pvarVal = &inner;
                break;
            // The type is still that of the value, so the null pointer is the one thing wrong with
            // it.
            case NullRef: v.vt = value.vt | VT_BYREF; v.byref = nullptr; break;
            case NullVariantRef: v.vt = VT_VARIANT | VT_BYREF; v.pvarVal = nullptr; break;
            case ByValue: VariantChangeType(&v, &value, 0, value.vt); break;
        }
        return v;
    }
    // What the caller's variable holds now.
    std::string seen() const {
        auto number = [](const char* type, long n) { return std::string(type) + " " + std::to_string(n); };
        switch (kind) {
            case I2Ref: return number("I2", i2);
            case I4Ref:
            case VariantRefToI4Ref: return number("I4", i4);
            case VariantRef:
                if (inner.vt == VT_I2) return number("I2", inner.iVal);
                // Narrows unit by unit, which is enough for the ASCII names used here.
                if (inner.vt == VT_BSTR) return "BSTR " + std::string(inner.bstrVal, inner.bstrVal + SysStringLen(inner.bstrVal));
                return "vt " + std::to_string(inner.vt);
            default: return "";
        }
    }
};

// A number of the given type (VT_EMPTY: none).
VARIANT number(VARTYPE vt, LONG n = 0) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    // Converts in place from VT_I4. VT_EMPTY drops the number and leaves a variant without a
    // value.
    VariantChangeType(&v, &v, 0, vt);
    return v;
}
// Texts are kept for the whole test: the cases only point at them.
struct KeptTexts {
    std::vector<BSTR> all;
    ~KeptTexts() {
        for (BSTR b : all) SysFreeString(b);
    }
};
VARIANT text(const char16_t* s) {
    // Static, so the strings outlive the table of cases and are freed when the program ends.
    static KeptTexts kept;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(s);
    kept.all.push_back(v.bstrVal);
    return v;
}

}  // namespace

// The COM2 cases pass range 1, which Open_Port sets to 0, and look for the 0 in the caller's
// variable. A variant holding an I4 comes back as I2, since the variant itself is rewritten in the
// parameter's type; one that refers to an I4 keeps it, and the number behind it changes.
TEST_F(Resolver, LateBoundArgumentsAreCoercedAndReferencesSeeTheChange) {
    using K = LateArgument;
    struct Case {
        const char* what;
        LateArgument name, range;
        // Conversion comes first: 70000 does not fit a SHORT and fails as overflow, while 0.5
        // rounds to 0 and picks the first range. The number 1 given as a name becomes the text
        // "1", which Open_Port refuses with S_OK and -1.
        HRESULT hr;
        SHORT port;
        // Left "" where the caller's variable is not looked at.
        std::string range_after;
    } cases[] = {
        {"I2 by reference", {K::ByValue, text(u"COM2")}, {K::I2Ref, number(VT_I2, 1)}, S_OK, 0x2F8, "I2 0"},
        {"I4 by reference", {K::ByValue, text(u"COM2")}, {K::I4Ref, number(VT_I4, 1)}, S_OK, 0x2F8, "I4 0"},
        {"variant by reference", {K::ByValue, text(u"COM2")}, {K::VariantRef, number(VT_I2, 1)}, S_OK, 0x2F8, "I2 0"},
        {"variant of I4 by reference", {K::ByValue, text(u"COM2")}, {K::VariantRef, number(VT_I4, 1)}, S_OK, 0x2F8, "I2 0"},
        {"variant of an I4 reference", {K::ByValue, text(u"COM2")}, {K::VariantRefToI4Ref, number(VT_I4, 1)}, S_OK, 0x2F8, "I4 0"},
        {"an LPT keeps its range", {K::ByValue, text(u"LPT1")}, {K::I4Ref, number(VT_I4, 1)}, S_OK, 0x778, "I4 1"},
        {"UI1", {K::ByValue, text(u"LPT1")}, {K::ByValue, number(VT_UI1, 1)}, S_OK, 0x778, ""},
        {"I4", {K::ByValue, text(u"LPT1")}, {K::ByValue, number(VT_I4, 0)}, S_OK, 0x378, ""},
        {"empty", {K::ByValue, text(u"LPT1")}, {K::ByValue, number(VT_EMPTY)}, S_OK, 0x378, ""},
        {"numeric text", {K::ByValue, text(u"LPT1")}, {K::ByValue, text(u" 1 ")}, S_OK, 0x778, ""},
        {"fraction rounded half to even", {K::ByValue, text(u"LPT1")}, {K::ByValue, text(u"0.5")}, S_OK, 0x378, ""},
        {"text by reference", {K::ByValue, text(u"LPT1")}, {K::VariantRef, text(u"1")}, S_OK, 0x778, "I2 1"},
        {"name in a variant by reference", {K::VariantRef, text(u"COM1")}, {K::ByValue, number(VT_I2, 0)}, S_OK, 0x3F8, ""},
        {"a number for the name", {K::ByValue, number(VT_I4, 1)}, {K::ByValue, number(VT_I2, 0)}, S_OK, -1, ""},
        {"text that is no number", {K::ByValue, text(u"LPT1")}, {K::ByValue, text(u"LPT1")}, DISP_E_TYPEMISMATCH, 0, ""},
        {"out of range", {K::ByValue, text(u"LPT1")}, {K::ByValue, number(VT_I4, 70000)}, DISP_E_OVERFLOW, 0, ""},
        {"no name pointer", {K::NullRef, text(u"")}, {K::ByValue, number(VT_I2, 0)}, E_INVALIDARG, 0, ""},
        {"no range pointer", {K::ByValue, text(u"LPT1")}, {K::NullRef, number(VT_I2, 0)}, E_INVALIDARG, 0, ""},
        {"no variant pointer", {K::ByValue, text(u"LPT1")}, {K::NullVariantRef, number(VT_I2, 0)}, E_INVALIDARG, 0, ""},
    };
    IDispatch* d = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_Class1, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d)),
              S_OK);
    for (auto& c : cases) {
        VARIANT args[2] = {c.range.make(), c.name.make()};  // the first argument comes last
        DISPPARAMS params{args, nullptr, 2, 0};
        VARIANT result;
        VariantInit(&result);
        // VariantInit sets just the type. The zero makes the port comparison hold for calls that
        // fail and leave no result.
        result.iVal = 0;
        EXPECT_EQ(d->Invoke(0x60030000, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), c.hr) << c.what;
        EXPECT_EQ(result.iVal, c.port) << c.what;
        if (!c.range_after.empty()) {
            EXPECT_EQ(c.range.seen(), c.range_after) << c.what;
        }
        // After seen, because clearing empties the inner variants. Copied strings are freed here;
        // a variant that refers to something is emptied and what it refers to is left alone.
        for (VARIANT* v : {&args[0], &args[1], &c.range.inner, &c.name.inner}) VariantClear(v);
    }
    d->Release();
}

// GET_Typ_Port is a method in the type library despite its name. Asked for purely as a property,
// to read or to set, it is not found; the method flag is what makes the call go through.
TEST_F(Resolver, LateBoundCallsOfEachKind) {
    IDispatch* d = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_Class1, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d)),
              S_OK);
    struct Case {
        WORD flags;
        HRESULT hr;
    } cases[] = {
        {DISPATCH_METHOD, S_OK},
        {DISPATCH_METHOD | DISPATCH_PROPERTYGET, S_OK},
        {DISPATCH_PROPERTYGET, DISP_E_MEMBERNOTFOUND},
        {DISPATCH_PROPERTYPUT, DISP_E_MEMBERNOTFOUND},
    };
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    for (const auto& c : cases) {
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(d->Invoke(0x60030005, IID_NULL, 0, c.flags, &none, &result, nullptr, nullptr), c.hr) << c.flags;
    }
    d->Release();
}
