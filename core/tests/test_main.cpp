// Every test program starts here: it points the settings, application-data and temporary
// folders at a scratch folder of its own and switches the credential store off, so that no
// test touches a real user's settings.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_util.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testutil::TempDir scratch;
    const auto sub = [&](const char* name) {
        auto path = scratch.path() / name;
        std::filesystem::create_directories(path);
        return path.string();
    };
    testutil::set_env("QUORBEL_CONFIG_DIR", sub("config"));
    testutil::set_env("APPDATA", sub("appdata"));
    testutil::set_env("LOCALAPPDATA", sub("localappdata"));
    testutil::set_env("QUORBEL_KEYRING", "off");
    const std::string temp = sub("temp");
    testutil::set_env("TEMP", temp);
    testutil::set_env("TMP", temp);
    testutil::set_env("TMPDIR", temp);
    return RUN_ALL_TESTS();
}
