#include "ppdev_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace pelmora::testing {

bool make_node(const std::string& path, unsigned major, unsigned minor) {
    return mknod(path.c_str(), S_IFCHR | 0600, makedev(major, minor)) == 0;
}

PpdevStandIn::PpdevStandIn(const std::string& scratch) : node_(scratch + "/parport0"), folder_(scratch + "/hw") {
    made_ = mkdir(folder_.c_str(), 0700) == 0 && make_node(node_, kPpdevMajor, 0);
    setenv("LD_PRELOAD", test_program("libppdev_standin.so").c_str(), 1);
    setenv("PELMORA_PPDEV_STANDIN", (node_ + "=" + folder_).c_str(), 1);
}

PpdevStandIn::~PpdevStandIn() {
    for (const char* name : {"LD_PRELOAD", "PELMORA_PPDEV_STANDIN", "PELMORA_PPDEV_STANDIN_MODES", "PELMORA_PPDEV_STANDIN_FAIL",
                             "PELMORA_PPDEV_STANDIN_IRQ"})
        unsetenv(name);
}

void PpdevStandIn::set_modes(const std::string& modes) { setenv("PELMORA_PPDEV_STANDIN_MODES", modes.c_str(), 1); }
void PpdevStandIn::set_irq(const std::string& irq) { setenv("PELMORA_PPDEV_STANDIN_IRQ", irq.c_str(), 1); }
void PpdevStandIn::fail(const std::string& call) { setenv("PELMORA_PPDEV_STANDIN_FAIL", call.c_str(), 1); }

}  // namespace pelmora::testing
