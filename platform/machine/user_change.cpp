// What a process keeps of the PC once it changes its user: nothing that the
// new user could write and root would then act on. The store's files, the
// folder and the objects folder were root's; held open, they would let the
// new user change what root's next run loads and touches.
#include "backends.h"
#include "named_objects.h"
#include "pc_files.h"
#include "pelmora/pc.h"
#include "pelmora/registry_store.h"
#include "win_errors.h"

namespace pelmora::pc {

bool prepare_for_user_change(std::string* why) {
    // The port first, while the store can still say where it lies.
    ports::prepare_for_user_change();
    if (registry::freeze_store(why) != ERROR_SUCCESS) return false;
    kernel::let_go_of_object_folders();
    let_go_of_folder();
    return true;
}

}  // namespace pelmora::pc
