// Registration files applied: their entries carried out on the store, all
// of them in one transaction or none.
#include "pelmora/reg_file.h"
#include "reg_reader.h"
#include "win_errors.h"

namespace pelmora::regfile {
namespace {

// Carries out entries one after the other; a value goes to the key of the
// last key entry.
class Applier {
public:
    // ERROR_SUCCESS, or the code of the failure with *error saying where.
    LONG apply(const Entry& e, std::string* error) {
        registry::Root root;
        std::string path;
        split_key_name(e.key, &root, &path);
        registry::Key base;
        LONG status = registry::root_key(root, &base);
        if (status == ERROR_SUCCESS) {
            switch (e.kind) {
                case Entry::Kind::Key:
                    status = registry::create_key(base, path, &key_);
                    break;
                case Entry::Kind::DeleteKey: {
                    registry::Key doomed;
                    status = registry::open_key(base, path, &doomed);
                    if (status == ERROR_SUCCESS) status = registry::delete_tree(doomed);
                    // Deleting what is not there is no failure.
                    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
                    break;
                }
                case Entry::Kind::Value:
                    status = registry::set_value(key_, e.value_name, e.type, e.data);
                    break;
                case Entry::Kind::DeleteValue:
                    status = registry::delete_value(key_, e.value_name);
                    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
                    break;
            }
        }
        if (status != ERROR_SUCCESS && error) *error = "line " + std::to_string(e.line) + ": error " + std::to_string(status);
        return status;
    }

private:
    registry::Key key_;
};

}  // namespace

LONG apply(const std::vector<Entry>& entries, std::string* error) {
    registry::Transaction transaction;
    if (transaction.status() != ERROR_SUCCESS) return transaction.status();
    Applier applier;
    for (const Entry& e : entries)
        if (LONG status = applier.apply(e, error); status != ERROR_SUCCESS) return status;
    return transaction.commit();
}

LONG import_file(std::string_view bytes, std::string* error) {
    registry::Transaction transaction;
    if (transaction.status() != ERROR_SUCCESS) return transaction.status();
    Applier applier;
    LONG status = ERROR_SUCCESS;
    bool read = read_entries(
        bytes,
        [&](Entry& e) {
            status = applier.apply(e, error);
            return status == ERROR_SUCCESS;
        },
        error);
    if (!read) return status != ERROR_SUCCESS ? status : ERROR_BADDB;
    return transaction.commit();
}

}  // namespace pelmora::regfile
