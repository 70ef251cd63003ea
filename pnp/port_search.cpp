#include "pelmora/port_search.h"

namespace pelmora::pnp {
namespace {

// A path as the resolver keeps it: 255 characters, a NUL behind the path
// when it fits, none when it was cut.
using Text = std::string;
constexpr size_t kTextChars = 255;

Text fixed(std::string text) {
    text.resize(kTextChars, ' ');
    return text;
}

// The path a text names: what lies before its NUL.
std::string named(const Text& text) { return text.substr(0, text.find('\0')); }

class Search {
public:
    Search(Tree& tree, std::string_view port_name, const std::function<void()>& unterminated_path)
        : tree_(tree), port_name_(fixed(std::string(port_name)).substr(0, 4)), unterminated_path_(unterminated_path) {}

    // True once the walk is over.
    bool scan(const Text& path) {
        std::vector<std::string> names;
        if (!tree_.subkeys(named(path), &names)) return false;
        for (size_t index = 0; index < names.size();) {
            const std::string& name = names[index++];
            if (name.size() >= kTextChars) continue;  // enumerated into 255 characters, it is never read
            Text child = fixed(join_path(name, path));
            if (scan(child)) return true;
            std::string key = named(child);
            if (found_.port_name_key.empty() && names_port(key)) {
                found_.port_name_key = key;
                found_.device = named(path);
                index = 0;  // the device's keys from its first
            }
            if (found_.port_name_key.empty()) continue;
            if (read_alloc_config(key)) return true;
            if (key == found_.device) return true;  // the device had none
        }
        return false;
    }

    const Found& found() const { return found_; }

private:
    // The characters before the first NUL among the first 255; a text with
    // none there has no end: it is reported and counts as empty.
    size_t text_length(const Text& text) {
        size_t nul = text.find('\0');
        if (nul < kTextChars) return nul;
        if (text.size() < kTextChars) return text.size();
        if (unterminated_path_) unterminated_path_();
        return 0;
    }

    Text join_path(const std::string& name, const Text& path) {
        size_t path_length = text_length(path);
        return path.substr(0, path_length) + "\\" + name.substr(0, text_length(name)) + '\0';
    }

    // Its PortName, before any NUL and cut or blank-filled to 4 characters,
    // is the port's name.
    bool names_port(const std::string& key) {
        uint32_t type = 0;
        std::string data;
        if (!tree_.value(key, "PortName", &type, &data) || type != kRegSz) return false;
        return fixed(named(data)).substr(0, 4) == port_name_;
    }

    // Only a resource list counts: resources under another type are no
    // device's allotment.
    bool read_alloc_config(const std::string& key) {
        uint32_t type = 0;
        std::string data;
        if (!tree_.value(key, "AllocConfig", &type, &data) || type != kRegResourceList) return false;
        found_.alloc_config_key = key;
        found_.alloc_config = std::move(data);
        return true;
    }

    Tree& tree_;
    std::string port_name_;
    const std::function<void()>& unterminated_path_;
    Found found_;
};

}  // namespace

Found find_port(Tree& tree, std::string_view port_name, const std::function<void()>& unterminated_path) {
    Search search(tree, port_name, unterminated_path);
    search.scan(std::string(kAcpiPath) + '\0');
    return search.found();
}

}  // namespace pelmora::pnp
