// A library planted as a driver: it leaves a mark when it is loaded, so a
// test can tell whether it ever was.
#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void leave_mark() {
    if (const char* mark = std::getenv("PELMORA_TEST_PLANTED_MARK"))
        if (FILE* file = std::fopen(mark, "w")) std::fclose(file);
}
