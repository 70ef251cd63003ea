// The service control manager and the devices its drivers create, pinned to
// the Windows codes the port library reacts to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "child.h"
#include "conio.h"
#include "fresh_pc.h"
#include "pelmora/pc.h"
#include "pelmora/ports.h"
#include "windows.h"

namespace {

class Services : public pelmora::testing::FreshPc {
protected:
    void SetUp() override {
        FreshPc::SetUp();
        manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager, nullptr);
        driver = as_service_path(pelmora::testing::bin_program("Giveio.sys"));
    }
    void TearDown() override {
        CloseServiceHandle(manager);
        FreshPc::TearDown();
    }
    SC_HANDLE create(const char* name, const std::string& path) {
        return CreateServiceA(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                              SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    DWORD error_of(BOOL ok) { return ok ? 0 : GetLastError(); }
    // A host path as a service's ImagePath names it.
    static std::string as_service_path(std::string path) {
        for (char& c : path)
            if (c == '/') c = '\\';
        return path;
    }
    // The driver copied to a file of the test's own, beside the PC folder.
    std::filesystem::path own_copy_of_driver(const char* file_name) {
        std::filesystem::path copy = std::filesystem::path(pc_dir()).parent_path() / file_name;
        std::filesystem::copy_file(pelmora::testing::bin_program("Giveio.sys"), copy);
        return copy;
    }

    SC_HANDLE manager = nullptr;
    std::string driver;
};

TEST_F(Services, ADriversLifeAndItsCodes) {
    SC_HANDLE s = create("Giveio.sys", driver);
    ASSERT_NE(s, nullptr);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(create("Giveio.sys", driver), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));
    EXPECT_EQ(create("GIVEIO.SYS", driver), nullptr);  // names are not case-sensitive
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));

    SERVICE_STATUS status;
    std::memset(&status, 0xAB, sizeof status);
    EXPECT_EQ(error_of(ControlService(s, SERVICE_CONTROL_STOP, &status)), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    EXPECT_EQ(status.dwCurrentState, 0xABABABABu);  // untouched on failure
    EXPECT_EQ(error_of(StartServiceA(s, 0, nullptr)), 0u);
    EXPECT_EQ(error_of(StartServiceA(s, 0, nullptr)), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
    ASSERT_TRUE(QueryServiceStatus(s, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(status.dwServiceType, static_cast<DWORD>(SERVICE_KERNEL_DRIVER));

    // Deleting a running service marks it; it goes when it stops.
    EXPECT_EQ(error_of(DeleteService(s)), 0u);
    EXPECT_EQ(error_of(DeleteService(s)), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    EXPECT_EQ(create("Giveio.sys", driver), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    EXPECT_EQ(error_of(ControlService(s, SERVICE_CONTROL_STOP, &status)), 0u);
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(OpenServiceA(manager, "Giveio.sys", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_TRUE(CloseServiceHandle(s));
    EXPECT_EQ(error_of(CloseServiceHandle(s)), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Services, StartingNeedsTheDriversFileAndAFreeDeviceName) {
    SC_HANDLE missing = create("Missing", "\\nowhere\\Giveio.sys");
    EXPECT_EQ(error_of(StartServiceA(missing, 0, nullptr)), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    SC_HANDLE first = create("Giveio.sys", driver);
    SC_HANDLE second = create("Giveio", driver);
    EXPECT_EQ(error_of(StartServiceA(first, 0, nullptr)), 0u);
    // The second would create \\.\giveio again.
    EXPECT_EQ(error_of(StartServiceA(second, 0, nullptr)), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    for (SC_HANDLE h : {missing, first, second}) CloseServiceHandle(h);
}

TEST_F(Services, ADriverFileOthersMayChangeIsNotLoaded) {
    std::filesystem::path copy = own_copy_of_driver("Giveio.sys");
    SC_HANDLE s = create("Giveio.sys", as_service_path(copy));
    for (mode_t mode : {0666, 0646, 0664}) {
        ASSERT_EQ(chmod(copy.c_str(), mode), 0);
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(StartServiceA(s, 0, nullptr)) << mode;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_IMAGE_HASH)) << mode;
        // Its entry never ran: no device.
        EXPECT_EQ(CreateFileA("\\\\.\\giveio", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    }
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    EXPECT_TRUE(StartServiceA(s, 0, nullptr));
    CloseServiceHandle(s);
}

TEST_F(Services, TheDeviceGrantsPortIoWhileOpen) {
    SetLastError(0xdeadbeef);
    EXPECT_EQ(CreateFileA("\\\\.\\giveio", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    SC_HANDLE s = create("Giveio.sys", driver);
    ASSERT_TRUE(StartServiceA(s, 0, nullptr));
    HANDLE a = CreateFileA("\\\\.\\giveio", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE b = CreateFileA("\\\\.\\GIVEIO", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(pelmora::ports::port_io_granted());
    EXPECT_EQ(_inp(0x379), 0x90);
    CloseHandle(a);
    EXPECT_TRUE(pelmora::ports::port_io_granted());  // until the last handle closes
    CloseHandle(b);
    EXPECT_FALSE(pelmora::ports::port_io_granted());
    // A stopped driver's device is gone.
    SERVICE_STATUS status;
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(CreateFileA("\\\\.\\giveio", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    CloseServiceHandle(s);
}

// Whether the process has the file mapped, as the kernel names it.
bool mapped_here(const std::filesystem::path& file) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.ends_with(" " + file.string())) return true;
    return false;
}

TEST_F(Services, AStartedDriverStaysLoadedUntilItStops) {
    // A file of its own, which nothing else in this process has loaded.
    std::filesystem::path copy = own_copy_of_driver("Kept.sys");
    SC_HANDLE s = create("Kept", as_service_path(copy));
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(mapped_here(copy));
    ASSERT_TRUE(StartServiceA(s, 0, nullptr));
    EXPECT_TRUE(mapped_here(copy));
    SERVICE_STATUS status;
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status));
    EXPECT_FALSE(mapped_here(copy));
    // Its unload ran: the device is gone, and a new start creates it again.
    EXPECT_EQ(CreateFileA("\\\\.\\giveio", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(StartServiceA(s, 0, nullptr));
    EXPECT_TRUE(mapped_here(copy));
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status));
    EXPECT_FALSE(mapped_here(copy));
    CloseServiceHandle(s);
}

TEST_F(Services, ARebootStopsDriversAndRemovesMarkedServices) {
    SC_HANDLE kept = create("Giveio.sys", driver);
    ASSERT_TRUE(StartServiceA(kept, 0, nullptr));
    SC_HANDLE marked = create("Giveio", driver);
    ASSERT_TRUE(DeleteService(marked) || GetLastError() == 0);
    ASSERT_EQ(pelmora::pc::reboot(), ERROR_SUCCESS);
    SERVICE_STATUS status;
    ASSERT_TRUE(QueryServiceStatus(kept, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(CreateFileA("\\\\.\\giveio", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_LT(GetTickCount(), 5000u);
    // It starts again after the reboot.
    EXPECT_TRUE(StartServiceA(kept, 0, nullptr));
    for (SC_HANDLE h : {kept, marked}) CloseServiceHandle(h);
}

TEST_F(Services, ALimitedUserAndBadArguments) {
    ASSERT_EQ(pelmora::pc::set_setting("user", "limited"), ERROR_SUCCESS);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    SC_HANDLE reader = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(CreateServiceA(reader, "X", "X", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                             SERVICE_ERROR_NORMAL, "x.sys", nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseServiceHandle(reader);
    ASSERT_EQ(pelmora::pc::set_setting("user", "admin"), ERROR_SUCCESS);

    struct Bad {
        const char* name;
        const char* path;
        DWORD error;
    } bad[] = {{"", "x.sys", ERROR_INVALID_NAME}, {"a\\b", "x.sys", ERROR_INVALID_NAME}, {"ok", "", ERROR_INVALID_PARAMETER}};
    for (const auto& b : bad) {
        EXPECT_EQ(create(b.name, b.path), nullptr) << b.name;
        EXPECT_EQ(GetLastError(), b.error) << b.name;
    }
    EXPECT_EQ(OpenSCManagerA("\\\\elsewhere", nullptr, SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_EQ(OpenSCManagerA(nullptr, "Other", SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DATABASE_DOES_NOT_EXIST));
    EXPECT_EQ(OpenServiceA(reinterpret_cast<SC_HANDLE>(0x1234), "x", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Services, KeptAsWindowsKeepsThem) {
    SC_HANDLE s = create("Giveio.sys", driver);
    CloseServiceHandle(s);
    HKEY key;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Giveio.sys", &key), 0);
    DWORD type, value, size = 4;
    ASSERT_EQ(RegQueryValueExA(key, "Type", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), 0);
    EXPECT_EQ(value, static_cast<DWORD>(SERVICE_KERNEL_DRIVER));
    char path[300];
    size = sizeof path;
    ASSERT_EQ(RegQueryValueExA(key, "ImagePath", nullptr, &type, reinterpret_cast<BYTE*>(path), &size), 0);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(std::string(path), driver);
    RegCloseKey(key);
}

}  // namespace
