// The program's own resources, read from quorbel.exe beside this test program.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// Takes the folder of the running test executable, not the current directory, so the result
// doesn't depend on where the tests are started from.
std::filesystem::path program_path() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / "quorbel.exe";
}

TEST(ProgramResources, CarryTheIconAndTheManifest) {
    const std::filesystem::path program = program_path();
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "quorbel.exe isn't built";
    // Loaded as data, the program is mapped for its resources without running any of its code. The
    // handle serves for resource calls until FreeLibrary.
    const HMODULE module = LoadLibraryExW(
        program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    for (const int side : {16, 32, 48}) {
        const HANDLE icon = LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, side, side, 0);
        EXPECT_NE(icon, nullptr) << side;
        if (icon) DestroyIcon(static_cast<HICON>(icon));
    }
    const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr);
    // The resource is a block of bytes with no terminating zero, so its length comes from
    // SizeofResource. The string copies the bytes out of the mapping, which ends with FreeLibrary.
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
    const std::string manifest(bytes, SizeofResource(module, found));
    for (const char* setting : {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                                ">PerMonitorV2, PerMonitor</dpiAwareness>",
                                ">UTF-8</activeCodePage>", ">true</longPathAware>"})
        EXPECT_NE(manifest.find(setting), std::string::npos) << setting;
    FreeLibrary(module);
}

}  // namespace
