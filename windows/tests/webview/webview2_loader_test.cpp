// Finding the WebView2 runtime: the decisions as tables over what the registry and the disk
// answer, then the registry of the test prefix read in each place the runtime registers in.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>

#include "stand_in_runtime.h"
#include "webview/webview2_loader.h"

namespace {

namespace fs = std::filesystem;

// Plain path values. The table test below never looks at the disk, so neither folder has to exist
// on the machine that runs it.
const fs::path kLocation = L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application";
const fs::path kFixed = L"D:\\Runtime\\Fixed";

// The path expected for a registered version. For 120.0.2210.91 it is kLocation, then
// 120.0.2210.91\EBWebView\x64\EmbeddedBrowserWebView.dll.
fs::path installed_dll(const wchar_t* version) {
    return kLocation / version / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
}

// One situation and its outcome. The order of `registrations` is their order of precedence, and
// `files` is the whole disk as the search sees it. An `expected` without a value means that no
// runtime may be found.
struct Case {
    const char* name;
    std::optional<fs::path> fixed;
    std::array<std::optional<RuntimeRegistration>, 3> registrations;
    std::set<fs::path> files;
    std::optional<RuntimeClient> expected;
};

TEST(WebView2Runtime, IsFoundAsThePublishedLoaderFindsIt) {
    const RuntimeRegistration v120{L"120.0.2210.91", kLocation.wstring(), L""};
    const RuntimeRegistration v121{L"121.0.2277.83", kLocation.wstring(), L""};
    const RuntimeRegistration zero{L"0.0.0.0", kLocation.wstring(), L""};
    // The cases using this one and `nowhere` also list DLLs that would match, so it is the empty
    // field that rules them out and not a missing file.
    const RuntimeRegistration empty{L"", kLocation.wstring(), L""};
    const RuntimeRegistration nowhere{L"120.0.2210.91", L"", L""};
    const fs::path elsewhere = L"E:\\WebView\\120.0.2210.91";
    // The third field is the version's own folder. It points away from kLocation, so the DLL path
    // in the result shows which of the two folders was taken.
    const RuntimeRegistration moved{L"120.0.2210.91", kLocation.wstring(), elsewhere.wstring()};
    const fs::path moved_dll = elsewhere / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
    const fs::path fixed_dll = kFixed / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
    using K = RuntimeKind;
    const std::vector<Case> cases{
        {"nothing installed", {}, {}, {}, std::nullopt},
        {"the machine's 32-bit view",
         {},
         {v120, std::nullopt, std::nullopt},
         {installed_dll(L"120.0.2210.91")},
         RuntimeClient{installed_dll(L"120.0.2210.91"), L"120.0.2210.91", K::Installed}},
        {"the machine's view before the user's",
         {},
         {std::nullopt, v121, v120},
         {installed_dll(L"120.0.2210.91"), installed_dll(L"121.0.2277.83")},
         RuntimeClient{installed_dll(L"121.0.2277.83"), L"121.0.2277.83", K::Installed}},
        {"a zero version counts as none",
         {},
         {zero, std::nullopt, v120},
         {installed_dll(L"0.0.0.0"), installed_dll(L"120.0.2210.91")},
         RuntimeClient{installed_dll(L"120.0.2210.91"), L"120.0.2210.91", K::Installed}},
        {"an empty version or location counts as none",
         {},
         {empty, nowhere, std::nullopt},
         {installed_dll(L""), installed_dll(L"120.0.2210.91")},
         std::nullopt},
        {"a registration whose DLL is gone is passed over",
         {},
         {v121, std::nullopt, v120},
         {installed_dll(L"120.0.2210.91")},
         RuntimeClient{installed_dll(L"120.0.2210.91"), L"120.0.2210.91", K::Installed}},
        {"the version's own folder comes before the folder of versions",
         {},
         {moved, std::nullopt, std::nullopt},
         {installed_dll(L"120.0.2210.91"), moved_dll},
         RuntimeClient{moved_dll, L"120.0.2210.91", K::Installed}},
        {"the folder of versions when the version's own folder lacks the DLL",
         {},
         {moved, std::nullopt, std::nullopt},
         {installed_dll(L"120.0.2210.91")},
         RuntimeClient{installed_dll(L"120.0.2210.91"), L"120.0.2210.91", K::Installed}},
        {"a fixed-version folder comes first",
         kFixed,
         {v120, std::nullopt, std::nullopt},
         {installed_dll(L"120.0.2210.91"), fixed_dll},
         RuntimeClient{fixed_dll, L"119.0.2151.58", K::FixedVersion}},
        {"a fixed-version folder without its DLL gives none",
         kFixed,
         {v120, std::nullopt, std::nullopt},
         {installed_dll(L"120.0.2210.91")},
         std::nullopt},
    };
    // Feeds each case through RuntimeFacts, which carries the disk as callbacks, so the decision
    // runs without touching the real machine.
    for (const auto& c : cases) {
        RuntimeFacts facts;
        facts.fixed_folder = c.fixed;
        facts.registrations = c.registrations;
        facts.file_exists = [&](const fs::path& p) { return c.files.count(p) > 0; };
        // Only the fixed DLL reports a version, and it differs from the registered ones. A result
        // of 119.0.2151.58 therefore proves that the version was read from the file, while
        // installed runtimes must get theirs from the registration.
        facts.file_version = [&](const fs::path& p) -> std::optional<std::wstring> {
            if (p == fixed_dll) return L"119.0.2151.58";
            return std::nullopt;
        };
        const auto found = find_runtime_client(facts);
        // An assertion, because the comparisons below dereference both optionals. Once they agree,
        // checking `found` alone is enough to skip the cases that expect nothing.
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.name;
        if (!found) continue;
        EXPECT_EQ(found->dll, c.expected->dll) << c.name;
        EXPECT_EQ(found->version, c.expected->version) << c.name;
        EXPECT_EQ(found->kind, c.expected->kind) << c.name;
    }
}

// Here every file exists, so the missing version is the only possible reason for refusing the
// fixed folder.
TEST(WebView2Runtime, AFixedVersionDllWithoutAVersionIsNoRuntime) {
    RuntimeFacts facts;
    facts.fixed_folder = kFixed;
    facts.file_exists = [](const fs::path&) { return true; };
    facts.file_version = [](const fs::path&) { return std::optional<std::wstring>(); };
    EXPECT_FALSE(find_runtime_client(facts));
    EXPECT_FALSE(is_runtime_version(L"0.0.0.0"));
    EXPECT_TRUE(is_runtime_version(L"120.0.2210.91"));
}

TEST(WebView2Runtime, TheRegistryIsReadInEachPlaceTheRuntimeRegistersIn) {
    for (std::size_t i = 0; i < kRegistryPlaces.size(); ++i) {
        wintest::StandInRuntime runtime(wintest::StandInRuntime::Install::Evergreen,
                                        kRegistryPlaces[i]);
        ASSERT_TRUE(runtime.ready()) << i;
        const RuntimeFacts facts = system_runtime_facts();
        // With the runtime in place 1, for example, the answers must be false at 0, true at 1 and
        // false at 2.
        for (std::size_t j = 0; j < kRegistryPlaces.size(); ++j)
            EXPECT_EQ(facts.registrations[j].has_value(), i == j) << i << " " << j;
        ASSERT_TRUE(facts.registrations[i]);
        EXPECT_EQ(facts.registrations[i]->version, L"120.0.2210.91");
        EXPECT_FALSE(facts.registrations[i]->location.empty());
        EXPECT_FALSE(facts.registrations[i]->version_folder.empty());
        const auto client = find_runtime_client(facts);
        ASSERT_TRUE(client) << i;
        EXPECT_TRUE(fs::exists(client->dll));
        EXPECT_EQ(client->kind, RuntimeKind::Installed);
        runtime.unload();
    }
    // Holds only if every round above took its registration away again, and if the test prefix had
    // none to begin with.
    EXPECT_FALSE(find_runtime_client(system_runtime_facts()));
}

TEST(WebView2Runtime, AFixedVersionFolderReportsItsDllsVersion) {
    wintest::StandInRuntime runtime(wintest::StandInRuntime::Install::FixedVersion);
    ASSERT_TRUE(runtime.ready());
    const auto client = find_runtime_client(system_runtime_facts());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->version, L"120.0.2210.91");
    EXPECT_EQ(client->kind, RuntimeKind::FixedVersion);
}

// The facts passed in are empty, so a runtime found here can only have come through the loader DLL
// in the program's folder. The first check makes sure that no such DLL was there beforehand.
TEST(WebView2Runtime, TheLoaderBesideTheProgramComesFirst) {
    EXPECT_FALSE(loader_beside(program_folder()));
    wintest::StandInRuntime runtime(wintest::StandInRuntime::Install::LoaderBesideProgram);
    ASSERT_TRUE(runtime.ready());
    EXPECT_EQ(loader_beside(program_folder()), program_folder() / L"WebView2Loader.dll");
    auto found = find_webview2_runtime(program_folder(), RuntimeFacts{});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version(), L"120.0.2210.91");
    // The same runtime object answered a moment ago. Its failure now, and the count of two
    // queries, show that version() asks the loader on every call and doesn't keep an earlier
    // answer.
    runtime.fail({"version"});
    EXPECT_FALSE(found->version());
    EXPECT_EQ(runtime.report()["version_queries"], 2);
    // Nothing beside the program and nothing registered: no runtime at all.
    EXPECT_FALSE(find_webview2_runtime(fs::temp_directory_path(), RuntimeFacts{}));
}

}  // namespace
