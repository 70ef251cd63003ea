#include "typelib.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "advapi32.h"
#include "com_text.h"
#include "kernel32.h"
#include "pelmora/registry_store.h"
#include "pelmora/text.h"

namespace pelmora::com {
namespace {

// The automation marshaller, which serves every dual, oleautomation interface.
constexpr const char* kAutomationMarshaller = "{00020424-0000-0000-C000-000000000046}";

bool parse_guid(const std::string& text, GUID* guid) { return CLSIDFromString(wide(text).c_str(), guid) == S_OK; }

bool parse_version(const std::string& text, WORD* major, WORD* minor) {
    unsigned a, b;
    if (std::sscanf(text.c_str(), "%u.%u", &a, &b) != 2 || a > 0xFFFF || b > 0xFFFF) return false;
    *major = static_cast<WORD>(a);
    *minor = static_cast<WORD>(b);
    return true;
}

bool parse_type(std::string text, ValueType* type, bool* by_ref) {
    *by_ref = !text.empty() && text.back() == '*';
    if (*by_ref) text.pop_back();
    if (text == "bstr") *type = ValueType::Bstr;
    else if (text == "i2") *type = ValueType::I2;
    else if (text == "i4") *type = ValueType::I4;
    else return false;
    return true;
}

// The pieces of text between separators; an empty piece between two of them
// counts, one after the last does not, as getline reads them.
std::vector<std::string> pieces(const std::string& text, char separator) {
    std::vector<std::string> out;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    for (size_t start = 0;;) {
        start = line.find_first_not_of(" \t\r\v\f", start);
        if (start == std::string::npos) return out;
        size_t end = line.find_first_of(" \t\r\v\f", start);
        if (end == std::string::npos) end = line.size();
        out.push_back(line.substr(start, end - start));
        start = end;
    }
}

WORD parse_flags(const std::string& list) {
    WORD flags = 0;
    for (const std::string& f : pieces(list, ',')) {
        if (f == "dual") flags |= TYPEFLAG_FDUAL;
        else if (f == "hidden") flags |= TYPEFLAG_FHIDDEN;
        else if (f == "nonextensible") flags |= TYPEFLAG_FNONEXTENSIBLE;
        else if (f == "oleautomation") flags |= TYPEFLAG_FOLEAUTOMATION;
        else if (f == "dispatchable") flags |= TYPEFLAG_FDISPATCHABLE;
        else if (f == "cancreate") flags |= TYPEFLAG_FCANCREATE;
    }
    return flags;
}

std::string option(const std::vector<std::string>& words, const std::string& name) {
    for (const auto& w : words)
        if (w.rfind(name + "=", 0) == 0) return w.substr(name.size() + 1);
    return {};
}

class TypeLib;

// Type information offers IUnknown alone.
template <typename Interface>
HRESULT query_unknown(Interface* self, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown) {
        *object = self;
        self->AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

class TypeInfo final : public ITypeInfo {
public:
    TypeInfo(TypeLib* lib, const TypeDescription* type);
    HRESULT WINAPI QueryInterface(REFIID riid, void** object) override { return query_unknown(this, riid, object); }
    ULONG WINAPI AddRef() override;
    ULONG WINAPI Release() override;
    HRESULT WINAPI GetTypeAttr(TYPEATTR** attr) override {
        if (!attr) return E_INVALIDARG;
        auto* a = new TYPEATTR{};
        a->guid = type_->guid;
        a->typekind = type_->coclass ? TKIND_COCLASS : TKIND_DISPATCH;
        a->cFuncs = static_cast<WORD>(type_->methods.size());
        a->wTypeFlags = type_->flags;
        a->wMajorVerNum = type_->major;
        a->wMinorVerNum = type_->minor;
        a->cImplTypes = type_->coclass || !type_->base.empty() ? 1 : 0;
        a->cbSizeVft = static_cast<WORD>((7 + type_->methods.size()) * sizeof(void*));
        *attr = a;
        return S_OK;
    }
    HRESULT WINAPI GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) override {
        return DispGetIDsOfNames(this, names, count, ids);
    }
    HRESULT WINAPI GetDocumentation(DISPID id, BSTR* name, BSTR* doc, DWORD* help_context, BSTR* help_file) override {
        std::string found;
        if (id == -1) found = type_->name;
        for (const auto& m : type_->methods)
            if (m.dispid == id) found = m.name;
        if (found.empty()) return TYPE_E_ELEMENTNOTFOUND;
        if (name) *name = SysAllocString(wide(found).c_str());
        if (doc) *doc = nullptr;
        if (help_context) *help_context = 0;
        if (help_file) *help_file = nullptr;
        return S_OK;
    }
    HRESULT WINAPI GetContainingTypeLib(ITypeLib** lib, UINT* index) override;
    void WINAPI ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }

    const TypeDescription* type() const { return type_; }

private:
    TypeLib* lib_;
    const TypeDescription* type_;
};

class TypeLib final : public ITypeLib {
public:
    explicit TypeLib(LibraryDescription description) : d_(std::move(description)) {
        for (const auto& t : d_.types) infos_.push_back(std::make_unique<TypeInfo>(this, &t));
    }
    HRESULT WINAPI QueryInterface(REFIID riid, void** object) override { return query_unknown(this, riid, object); }
    ULONG WINAPI AddRef() override { return ++references_; }
    ULONG WINAPI Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    UINT WINAPI GetTypeInfoCount() override { return static_cast<UINT>(infos_.size()); }
    HRESULT WINAPI GetTypeInfo(UINT index, ITypeInfo** info) override {
        if (!info) return E_INVALIDARG;
        if (index >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
        *info = infos_[index].get();
        (*info)->AddRef();
        return S_OK;
    }
    HRESULT WINAPI GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
        if (!info) return E_INVALIDARG;
        for (auto& i : infos_) {
            if (i->type()->guid == guid) {
                *info = i.get();
                (*info)->AddRef();
                return S_OK;
            }
        }
        *info = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT WINAPI GetLibAttr(TLIBATTR** attr) override {
        if (!attr) return E_INVALIDARG;
        *attr = new TLIBATTR{d_.guid, d_.lcid, SYS_WIN32, d_.major, d_.minor, 0};
        return S_OK;
    }
    void WINAPI ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }
    const LibraryDescription& description() const { return d_; }

private:
    LibraryDescription d_;
    std::vector<std::unique_ptr<TypeInfo>> infos_;
    std::atomic<ULONG> references_{1};
};

TypeInfo::TypeInfo(TypeLib* lib, const TypeDescription* type) : lib_(lib), type_(type) {}
// A type info lives as long as its library, whose references it shares.
ULONG WINAPI TypeInfo::AddRef() { return lib_->AddRef(); }
ULONG WINAPI TypeInfo::Release() { return lib_->Release(); }
HRESULT WINAPI TypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
    if (!lib) return E_INVALIDARG;
    *lib = lib_;
    lib_->AddRef();
    if (index) *index = 0;
    return S_OK;
}

LONG set_default(HKEY root, const std::string& path, const std::string& value, HKEY* kept = nullptr) {
    HKEY key;
    LONG status = RegCreateKeyA(root, path.c_str(), &key);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(value.size() + 1));
    if (kept && status == ERROR_SUCCESS) *kept = key;
    else RegCloseKey(key);
    return status;
}

// Deletes a key of HKCR and everything below it; a key that is not there
// is no failure.
LONG delete_tree(HKEY root, const std::string& path) {
    (void)root;
    registry::Key classes, key;
    if (registry::root_key(registry::Root::ClassesRoot, &classes) != ERROR_SUCCESS ||
        registry::open_key(classes, path, &key) != ERROR_SUCCESS)
        return ERROR_SUCCESS;
    return registry::user_may_change(key) ? registry::delete_tree(key) : ERROR_ACCESS_DENIED;
}

bool has_subkeys(HKEY root, const std::string& path) {
    HKEY key;
    if (RegOpenKeyA(root, path.c_str(), &key) != ERROR_SUCCESS) return false;
    char name[256];
    DWORD size = sizeof name;
    bool any = RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return any;
}

std::string version_key(WORD major, WORD minor) {
    char text[16];
    std::snprintf(text, sizeof text, "%x.%x", major, minor);  // hexadecimal, as Windows names it
    return text;
}

}  // namespace

bool parse_type_library(const std::string& text, LibraryDescription* lib, std::string* error) {
    int line_no = 0;
    TypeDescription* current = nullptr;
    bool have_library = false;
    for (const std::string& line : pieces(text, '\n')) {
        ++line_no;
        std::vector<std::string> w = words(line);
        if (w.empty() || w[0][0] == '#') continue;
        auto fail = [&](const char* why) {
            *error = "line " + std::to_string(line_no) + ": " + why;
            return false;
        };
        if (w[0] == "library") {
            if (w.size() < 4 || !parse_guid(w[2], &lib->guid) || !parse_version(w[3], &lib->major, &lib->minor))
                return fail("library NAME {GUID} MAJOR.MINOR");
            lib->name = w[1];
            lib->lcid = static_cast<LCID>(std::strtoul(option(w, "lcid").c_str(), nullptr, 0));
            have_library = true;
        } else if (w[0] == "interface" || w[0] == "coclass") {
            TypeDescription t;
            t.coclass = w[0] == "coclass";
            if (w.size() < 4 || !parse_guid(w[2], &t.guid) || !parse_version(w[3], &t.major, &t.minor))
                return fail("interface or coclass NAME {GUID} MAJOR.MINOR");
            t.name = w[1];
            t.flags = parse_flags(option(w, "flags"));
            t.base = option(w, "base");
            t.default_interface = option(w, "default");
            lib->types.push_back(std::move(t));
            current = &lib->types.back();
        } else if (w[0] == "method") {
            if (!current || current->coclass || w.size() < 3) return fail("a method belongs to an interface");
            Method m;
            m.name = w[1];
            m.dispid = static_cast<DISPID>(std::strtoul(w[2].c_str(), nullptr, 0));
            for (size_t i = 3; i < w.size(); ++i) {
                std::vector<std::string> parts = pieces(w[i], ':');
                std::string name = parts.size() > 0 ? parts[0] : "";
                std::string type = parts.size() > 1 ? parts[1] : "";
                Param p;
                p.name = name;
                if (!parse_type(type, &p.type, &p.by_ref)) return fail("unknown parameter type");
                if (name == "retval") {
                    m.has_retval = true;
                    m.retval = p.type;
                } else {
                    m.params.push_back(p);
                }
            }
            current->methods.push_back(std::move(m));
        } else {
            return fail("unknown statement");
        }
    }
    if (!have_library) {
        *error = "no library statement";
        return false;
    }
    return true;
}

const TypeDescription* description_of(ITypeInfo* info) {
    auto* ours = dynamic_cast<TypeInfo*>(info);
    return ours ? ours->type() : nullptr;
}

}  // namespace pelmora::com

using namespace pelmora::com;

HRESULT WINAPI LoadTypeLib(LPCOLESTR file, ITypeLib** lib) {
    if (!file || !lib) return E_INVALIDARG;
    *lib = nullptr;
    std::string path = pelmora::text::utf8_to_ansi(narrow(file));
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return TYPE_E_CANTLOADLIBRARY;
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), "TYPELIB");
    HRESULT hr = TYPE_E_CANTLOADLIBRARY;
    if (found) {
        std::string text(static_cast<const char*>(LockResource(LoadResource(module, found))), SizeofResource(module, found));
        LibraryDescription description;
        std::string error;
        if (parse_type_library(text, &description, &error)) {
            *lib = new TypeLib(std::move(description));
            hr = S_OK;
        }
    }
    FreeLibrary(module);
    return hr;
}

HRESULT WINAPI RegisterTypeLib(ITypeLib* lib, LPCOLESTR full_path, LPCOLESTR help_dir) {
    auto* ours = dynamic_cast<TypeLib*>(lib);
    if (!ours || !full_path) return E_INVALIDARG;
    const LibraryDescription& d = ours->description();
    std::string path = pelmora::text::utf8_to_ansi(narrow(full_path));
    std::string help = help_dir ? pelmora::text::utf8_to_ansi(narrow(help_dir)) : path.substr(0, path.rfind('\\'));
    std::string base = "TypeLib\\" + guid_text(d.guid) + "\\" + version_key(d.major, d.minor);
    // All of it or none, in one write.
    pelmora::registry::Transaction transaction;
    LONG status = transaction.status();
    if (status == ERROR_SUCCESS) status = set_default(HKEY_CLASSES_ROOT, base, d.name);
    if (status == ERROR_SUCCESS) status = set_default(HKEY_CLASSES_ROOT, base + "\\" + std::to_string(d.lcid) + "\\win32", path);
    if (status == ERROR_SUCCESS) status = set_default(HKEY_CLASSES_ROOT, base + "\\FLAGS", "0");
    if (status == ERROR_SUCCESS) status = set_default(HKEY_CLASSES_ROOT, base + "\\HELPDIR", help);
    for (const auto& t : d.types) {
        if (t.coclass || !(t.flags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION)) || status != ERROR_SUCCESS) continue;
        std::string key = "Interface\\" + guid_text(t.guid);
        status = set_default(HKEY_CLASSES_ROOT, key, t.name);
        if (status == ERROR_SUCCESS) status = set_default(HKEY_CLASSES_ROOT, key + "\\ProxyStubClsid", kAutomationMarshaller);
        if (status == ERROR_SUCCESS) status = set_default(HKEY_CLASSES_ROOT, key + "\\ProxyStubClsid32", kAutomationMarshaller);
        HKEY typelib_key = nullptr;
        if (status == ERROR_SUCCESS) status = set_default(HKEY_CLASSES_ROOT, key + "\\TypeLib", guid_text(d.guid), &typelib_key);
        if (typelib_key) {
            std::string version = version_key(d.major, d.minor);
            status = RegSetValueExA(typelib_key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                                    static_cast<DWORD>(version.size() + 1));
            RegCloseKey(typelib_key);
        }
    }
    if (status == ERROR_SUCCESS) status = transaction.commit();
    return status == ERROR_SUCCESS ? S_OK : from_win32(status);
}

HRESULT WINAPI UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind) {
    (void)syskind;
    std::string lib_key = "TypeLib\\" + guid_text(libid);
    std::string base = lib_key + "\\" + version_key(major, minor);
    std::string server_key = base + "\\" + std::to_string(lcid) + "\\win32";
    HKEY key;
    if (RegOpenKeyA(HKEY_CLASSES_ROOT, server_key.c_str(), &key) != ERROR_SUCCESS) return TYPE_E_LIBNOTREGISTERED;
    char path[1024];
    DWORD type = 0, size = sizeof path - 1;
    LONG status = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path), &size);
    RegCloseKey(key);
    // Its interfaces, as the library registered lists them.
    ITypeLib* lib = nullptr;
    if (status == ERROR_SUCCESS) {
        path[size] = '\0';
        LoadTypeLib(wide(path).c_str(), &lib);
    }
    pelmora::registry::Transaction transaction;
    status = transaction.status();
    auto remove = [&](const std::string& path) {
        if (status == ERROR_SUCCESS) status = delete_tree(HKEY_CLASSES_ROOT, path);
    };
    if (auto* ours = dynamic_cast<TypeLib*>(lib)) {
        for (const auto& t : ours->description().types)
            if (!t.coclass) remove("Interface\\" + guid_text(t.guid));
    }
    if (lib) lib->Release();
    remove(base + "\\" + std::to_string(lcid));
    // The version goes when no other language is left in it, the library
    // when no other version is.
    bool other_language = false;
    if (RegOpenKeyA(HKEY_CLASSES_ROOT, base.c_str(), &key) == ERROR_SUCCESS) {
        char name[256];
        for (DWORD i = 0;; ++i) {
            DWORD n = sizeof name;
            if (RegEnumKeyExA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            if (strcasecmp(name, "FLAGS") != 0 && strcasecmp(name, "HELPDIR") != 0) other_language = true;
        }
        RegCloseKey(key);
    }
    if (!other_language) remove(base);
    if (!has_subkeys(HKEY_CLASSES_ROOT, lib_key)) remove(lib_key);
    if (status == ERROR_SUCCESS) status = transaction.commit();
    return status == ERROR_SUCCESS ? S_OK : from_win32(status);
}
