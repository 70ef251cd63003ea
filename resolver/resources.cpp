// The file's resources: its type library, "TYPELIB" 1, and its version.
#include "windows.h"

namespace {

// Pieces without a newline run on into the next, so library and interface are one line each. The
// method ids are those Invoke is called with, and the 12.0 is the version DllUnregisterServer
// names.
const char kTypeLibrary[] =
    "library Tovelan {54E3C45F-4370-48FB-B5F5-9A8A369332E5} 12.0 lcid=0 syskind=win32 "
    "import=stdole2.tlb:{00020430-0000-0000-C000-000000000046}:2.0\n"
    "interface _Class1 {E005B365-E04A-4F98-925C-38EA7918EB48} 1.0 base=IDispatch "
    "flags=dual,hidden,nonextensible,oleautomation,dispatchable\n"
    "method Open_Port 0x60030000 NamePort:bstr*:in,out rozsah:i2*:in,out retval:i2\n"
    "method GET_IRQ 0x60030003 retval:i2\n"
    "method GET_DMA 0x60030004 retval:i2\n"
    "method GET_Typ_Port 0x60030005 retval:i2\n"
    "coclass Class1 {D5FF7EB6-E14A-4210-AF47-CE55444FEDD3} 1.0 flags=cancreate default=_Class1\n";

const char kVersion[] =
    "FileVersion=1.3.0.1307\n"
    "ProductVersion=1.3.0.1307\n"
    "FileVersionText=1.03.1307\n"
    "ProductVersionText=1.03.1307\n"
    "OLESelfRegister=\n"
    "InternalName=Tovelan\n"
    "OriginalFilename=Tovelan.dll\n";

}  // namespace

// Sizes leave out the literal's closing NUL, and the row of nulls ends the table. C linkage and
// default visibility keep the table's name findable from outside the library.
extern "C" __attribute__((visibility("default"))) const PelmoraResource pelmora_resources[] = {
    {"TYPELIB", MAKEINTRESOURCEA(1), kTypeLibrary, sizeof kTypeLibrary - 1},
    {RT_VERSION, MAKEINTRESOURCEA(1), kVersion, sizeof kVersion - 1},
    {nullptr, nullptr, nullptr, 0},
};
