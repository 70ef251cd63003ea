// Type libraries: a module's description of its COM types, kept as a
// resource "TYPELIB" 1 in this form, a line a statement:
//   library NAME {LIBID} MAJOR.MINOR lcid=N syskind=win32
//   interface NAME {IID} MAJOR.MINOR base=IDispatch flags=dual,hidden,...
//   method NAME DISPID [PARAM:TYPE[*]:in,out ...] [retval:TYPE]
//   coclass NAME {CLSID} MAJOR.MINOR flags=cancreate default=INTERFACE
// with TYPE one of bstr, i2, i4.
#pragma once

#include <string>
#include <vector>

#include "ole32.h"

namespace pelmora::com {

enum class ValueType { Bstr, I2, I4 };

struct Param {
    std::string name;
    ValueType type = ValueType::I4;
    bool by_ref = false;
};

struct Method {
    std::string name;
    DISPID dispid = 0;
    std::vector<Param> params;
    bool has_retval = false;
    ValueType retval = ValueType::I4;
};

struct TypeDescription {
    bool coclass = false;
    std::string name;
    GUID guid{};
    WORD major = 0, minor = 0;
    WORD flags = 0;  // TYPEFLAG_*
    std::string base;
    std::string default_interface;
    std::vector<Method> methods;  // in vtable order after IDispatch's seven
};

struct LibraryDescription {
    std::string name;
    GUID guid{};
    WORD major = 0, minor = 0;
    LCID lcid = 0;
    std::vector<TypeDescription> types;
};

// false with *error when the text is not a type library description.
bool parse_type_library(const std::string& text, LibraryDescription* library, std::string* error);

// The description behind a type info this runtime made (nullptr otherwise).
const TypeDescription* description_of(ITypeInfo* info);

}  // namespace pelmora::com
