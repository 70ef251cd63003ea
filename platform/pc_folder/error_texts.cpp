#include "error_texts.h"

#include <map>

namespace pelmora::kernel {
namespace {

const std::map<DWORD, const char*>& texts() {
    static const std::map<DWORD, const char*> table = {
        {0, "The operation completed successfully."},
        {1, "Incorrect function."},
        {2, "The system cannot find the file specified."},
        {3, "The system cannot find the path specified."},
        {4, "The system cannot open the file."},
        {5, "Access is denied."},
        {6, "The handle is invalid."},
        {8, "Not enough storage is available to process this command."},
        {14, "Not enough storage is available to complete this operation."},
        {31, "A device attached to the system is not functioning."},
        {32, "The process cannot access the file because it is being used by another process."},
        {50, "The request is not supported."},
        {55, "The specified network resource or device is no longer available."},
        {87, "The parameter is incorrect."},
        {109, "The pipe has been ended."},
        {112, "There is not enough space on the disk."},
        {120, "This function is not supported on this system."},
        {122, "The data area passed to a system call is too small."},
        {123, "The filename, directory name, or volume label syntax is incorrect."},
        {126, "The specified module could not be found."},
        {127, "The specified procedure could not be found."},
        {161, "The specified path is invalid."},
        {170, "The requested resource is in use."},
        {183, "Cannot create a file when that file already exists."},
        {193, "%1 is not a valid Win32 application."},
        {206, "The filename or extension is too long."},
        {232, "The pipe is being closed."},
        {234, "More data is available."},
        {259, "No more data is available."},
        {288, "Attempt to release mutex not owned by caller."},
        {317, "The system cannot find message text for message number 0x%1 in the message file for %2."},
        {577, "Windows cannot verify the digital signature for this file. A recent hardware or software change "
              "might have installed a file that is signed incorrectly or damaged, or that might be malicious "
              "software from an unknown source."},
        {998, "Invalid access to memory location."},
        {1004, "Invalid flags."},
        {1009, "The configuration registry database is corrupt."},
        {1010, "The configuration registry key is invalid."},
        {1011, "The configuration registry key could not be opened."},
        {1012, "The configuration registry key could not be read."},
        {1013, "The configuration registry key could not be written."},
        {1015, "The registry is corrupted. The structure of one of the files containing registry "
               "data is corrupted, or the system's memory image of the file is corrupted, or the "
               "file could not be recovered because the alternate copy or log was absent or "
               "corrupted."},
        {1016, "An I/O operation initiated by the registry failed unrecoverably. The registry "
               "could not read in, or write out, or flush, one of the files that contain the "
               "system's image of the registry."},
        {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
        {1051, "A stop control has been sent to a service that other running services are "
               "dependent on."},
        {1052, "The requested control is not valid for this service."},
        {1053, "The service did not respond to the start or control request in a timely fashion."},
        {1056, "An instance of the service is already running."},
        {1058, "The service cannot be started, either because it is disabled or because it has no "
               "enabled devices associated with it."},
        {1060, "The specified service does not exist as an installed service."},
        {1061, "The service cannot accept control messages at this time."},
        {1062, "The service has not been started."},
        {1072, "The specified service has been marked for deletion."},
        {1073, "The specified service already exists."},
        {1113, "No mapping for the Unicode character exists in the target multi-byte code page."},
        {1114, "A dynamic link library (DLL) initialization routine failed."},
        {1400, "Invalid window handle."},
        {1444, "Invalid thread identifier."},
        {1450, "Insufficient system resources exist to complete the requested service."},
        {1815, "The specified resource language ID cannot be found in the image file."},
        {1816, "Not enough quota is available to process this command."},
        // COM's codes, as the system's message table has them.
        {0x80004001, "Not implemented"},
        {0x80004002, "No such interface supported"},
        {0x80004003, "Invalid pointer"},
        {0x80004005, "Unspecified error"},
        {0x80010106, "Cannot change thread mode after it is set."},
        {0x80020003, "Member not found."},
        {0x80020005, "Type mismatch."},
        {0x80020006, "Unknown name."},
        {0x80020009, "Exception occurred."},
        {0x8002000E, "Invalid number of parameters."},
        {0x8002801D, "Library not registered."},
        {0x80040110, "Class does not support aggregation (or class object is remote)"},
        {0x80040111, "ClassFactory cannot supply requested class"},
        {0x80040154, "Class not registered"},
        {0x800401F0, "CoInitialize has not been called."},
    };
    return table;
}

}  // namespace

const char* system_message_text(DWORD code) {
    auto it = texts().find(code);
    if (it != texts().end()) return it->second;
    // A Win32 code wrapped in an HRESULT reads as the code itself.
    if ((code & 0xFFFF0000) == 0x80070000) {
        it = texts().find(code & 0xFFFF);
        if (it != texts().end()) return it->second;
    }
    return nullptr;
}

}  // namespace pelmora::kernel
