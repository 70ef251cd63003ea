// pelmora-checkpoint: started in the background by a program of the PC
// whose writes have grown the registry store's log; copies the log into the
// store and begins it afresh, so that the program need not wait for the disk.
#include "pelmora/registry_store.h"
#include "win_errors.h"

int main() { return pelmora::registry::checkpoint_log() == ERROR_SUCCESS ? 0 : 1; }
