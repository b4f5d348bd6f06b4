/*
 * Checks how an API key is saved, loaded, removed and described, with a secret store tried before
 * an environment variable. Most tests pass in a store kept in memory, whose failures and call
 * count they control. The platform tests at the end use the overloads without a store argument: on
 * Windows they reach the real credential manager, elsewhere they show that only the environment is
 * left. The fixture clears both environment variables, so a test sees a key or a switched-off
 * store only if it sets one up itself.
 */
#include "plan/keystore.h"

#include <gtest/gtest.h>

#include <map>

#include "test_util.h"

using testutil::ScopedEnv;

namespace {

// The same text is expected whether the store is switched off, passed as null or lacking on the
// platform.
constexpr const char* kNoStore =
    "No secret store is available. Set the OPENROUTER_API_KEY environment variable instead.";
// The 2560 in the message measures the encoded key: 1280 UTF-16 units of two bytes each.
constexpr const char* kTooLong =
    "Couldn't save the key in Windows Credential Manager: Attribute 'password encoded as "
    "UTF-16' is longer than platform limit of 2560 chars. Set OPENROUTER_API_KEY instead.";

// The blob of a key of ASCII text as the credential holds it.
std::string utf16le(std::string_view ascii) {
    // Each character becomes its own byte followed by a zero, so a 3-character key gives 6 bytes.
    // This holds for ASCII only; other text needs a real conversion and is spelled out in bytes
    // where it is tested.
    std::string blob;
    for (char c : ascii) {
        blob += c;
        blob += '\0';
    }
    return blob;
}

// A store in memory whose calls can be made to fail.
class FakeStore : public SecretStore {
  public:
    // Keyed by target name alone, so a second write for the same entry replaces the first, as an
    // overwrite of a credential does. Tests also fill it directly to plant blobs that saving would
    // refuse.
    std::map<std::string, std::string> blobs;
    // A value other than zero makes the matching call return that code before the map is touched,
    // so a failed write leaves the earlier blob in place.
    std::uint32_t write_error = 0;
    std::uint32_t read_error = 0;
    std::uint32_t remove_error = 0;
    // Counts failed calls too. Tests use it to prove that a call was refused before the store was
    // reached.
    int calls = 0;

    std::uint32_t write(const KeyEntry& entry, const std::string& blob) override {
        ++calls;
        if (write_error) return write_error;
        blobs[entry.target_name] = blob;
        return 0;
    }
    std::expected<std::string, std::uint32_t> read(const KeyEntry& entry) override {
        ++calls;
        if (read_error) return std::unexpected(read_error);
        auto found = blobs.find(entry.target_name);
        // 1168 is the system's code for a missing entry, and the real store is checked against the
        // same number further down. An absent key is therefore an error at this level, which the
        // callers turn into "no key".
        if (found == blobs.end()) return std::unexpected(1168u);
        return found->second;
    }
    std::uint32_t remove(const KeyEntry& entry) override {
        ++calls;
        if (remove_error) return remove_error;
        // Erasing reports how many entries went, so removing a missing one gives the not-found
        // code, which remove_api_key has to accept as success.
        return blobs.erase(entry.target_name) ? 0 : 1168;
    }
    // Looks into the map without counting as a call, so checks on the content don't disturb checks
    // on the call count.
    std::optional<std::string> stored() const {
        auto found = blobs.find("openrouter-api-key.Quorbel");
        if (found == blobs.end()) return std::nullopt;
        return found->second;
    }
};

// Every test here chooses the store itself: it is on, and no key waits in the environment.
class KeyStoreTest : public testing::Test {
  protected:
    ScopedEnv keyring{"QUORBEL_KEYRING", std::nullopt};
    ScopedEnv env_key{"OPENROUTER_API_KEY", std::nullopt};
    FakeStore store;
};

}  // namespace

// The switch is compared exactly, with no trimming and no change of case: "off" disables the
// store, but "OFF" and "off " leave it on. When it is off there is no entry at all, and the
// callers take that as having no store.
TEST_F(KeyStoreTest, OnlyExactSwitchWordsTurnTheStoreOff) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true}, {"0", false},    {"off", false}, {"false", false},
        {"OFF", true},        {"False", true}, {"1", true},    {"off ", true},
    };
    for (const auto& [value, on] : cases) {
        ScopedEnv switched("QUORBEL_KEYRING", value);
        auto entry = key_entry();
        ASSERT_EQ(entry.has_value(), on) << value.value_or("(unset)");
        if (entry) {
            EXPECT_EQ(entry->target_name, "openrouter-api-key.Quorbel");
            EXPECT_EQ(entry->user_name, "openrouter-api-key");
            EXPECT_EQ(entry->service_name, "Quorbel");
        }
    }
}

// White space is trimmed at both ends, including the Unicode space at the end of the first key,
// and the rest is stored as little-endian UTF-16 without a terminator.
TEST_F(KeyStoreTest, SaveStoresTheTrimmedKeyAsUtf16) {
    ASSERT_TRUE(save_api_key(&store, " \t sk-or-v1-abc\r\n\xE2\x80\x83"));
    EXPECT_EQ(store.stored(), utf16le("sk-or-v1-abc"));
    ASSERT_TRUE(save_api_key(&store, "\xC3\xA9\xF0\x9F\x98\x80"));
    // The two characters take three UTF-16 units, because the second needs a surrogate pair, so
    // the blob has 6 bytes. The length is given explicitly since the bytes contain zeros, at which
    // a plain C string would end.
    EXPECT_EQ(store.stored(), std::string("\xE9\x00\x3D\xD8\x00\xDE", 6));
    auto key = load_api_key(&store);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->text, "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(key->source, KeySource::CredentialStore);
}

// Text is judged after trimming, and a no-break space counts as blank too. The refusal comes
// before any write, so pasting nothing can't wipe out a working key.
TEST_F(KeyStoreTest, SaveRefusesBlankTextAndKeepsTheStoredKey) {
    ASSERT_TRUE(save_api_key(&store, "sk-kept"));
    for (const char* blank : {"", "   ", "\n\t", "\xC2\xA0"}) {
        auto saved = save_api_key(&store, blank);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, RepoErrorKind::Invalid);
        EXPECT_EQ(saved.error().message, "Paste an OpenRouter API key first.");
    }
    EXPECT_EQ(store.stored(), utf16le("sk-kept"));
}

// With the store off, saving fails, but removing succeeds without doing anything, since there is
// nothing it may delete. The planted key must be neither returned nor changed, and the call count
// of 0 shows that the store wasn't even asked.
TEST_F(KeyStoreTest, WithTheStoreOffOnlyTheEnvironmentCounts) {
    store.blobs["openrouter-api-key.Quorbel"] = utf16le("sk-stored");
    ScopedEnv off("QUORBEL_KEYRING", "off");
    ScopedEnv env("OPENROUTER_API_KEY", "sk-env");
    auto saved = save_api_key(&store, "sk-new");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, kNoStore);
    EXPECT_TRUE(remove_api_key(&store));
    auto key = load_api_key(&store);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->text, "sk-env");
    EXPECT_EQ(key->source, KeySource::Environment);
    EXPECT_EQ(store.calls, 0);
    EXPECT_EQ(store.stored(), utf16le("sk-stored"));
}

// A null store is allowed and behaves like one switched off: saving reports it, removing has
// nothing to do.
TEST_F(KeyStoreTest, SaveWithoutAStoreSaysSo) {
    auto saved = save_api_key(nullptr, "sk-new");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, kNoStore);
    EXPECT_TRUE(remove_api_key(nullptr));
}

// The limit applies to encoded units, not to characters or UTF-8 bytes. Each emoji takes two
// units, so 640 of them make 1280 and just fit, and one more letter makes 1281 and is refused.
TEST_F(KeyStoreTest, TheLimitIs1280Utf16CodeUnits) {
    const std::string emoji = "\xF0\x9F\x98\x80";
    std::string astral;
    for (int i = 0; i < 640; ++i) astral += emoji;
    const std::pair<std::string, bool> cases[] = {
        {std::string(1280, 'k'), true},
        {std::string(1281, 'k'), false},
        {astral, true},
        {astral + "k", false},
    };
    for (const auto& [key, fits] : cases) {
        store.blobs.clear();
        auto saved = save_api_key(&store, key);
        EXPECT_EQ(saved.has_value(), fits) << key.size();
        if (fits) {
            EXPECT_EQ(store.stored()->size(), 2560u);
        } else {
            EXPECT_EQ(saved.error().message, kTooLong);
            EXPECT_FALSE(store.stored());
        }
    }
    // Four saves were tried but only the two that fit got through, so the length is checked before
    // the store is called.
    EXPECT_EQ(store.calls, 2);
}

// Known system codes are translated to a name and the rest are shown as a number. The text is then
// wrapped in a message that points to the environment variable as the way out.
TEST_F(KeyStoreTest, FailuresNameTheSystemErrorButNeverTheKey) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {1168, "No matching entry found in secure storage"},
        {1312, "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
        {87, "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
        {1004, "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
        {2202, "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
        {5, "Platform secure storage failure: Windows error code 5"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(store_error_text(code), text);
        store.write_error = code;
        auto saved = save_api_key(&store, "sk-secret-value");
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, RepoErrorKind::Invalid);
        EXPECT_EQ(saved.error().message,
                  "Couldn't save the key in Windows Credential Manager: " + std::string(text) +
                      ". Set OPENROUTER_API_KEY instead.");
        // The key contains the word "secret", while the fixed texts say "secure", so finding the
        // word would mean that part of the key had leaked into the message.
        EXPECT_EQ(saved.error().message.find("secret"), std::string::npos);
    }
}

// A stored key wins if it can be read, decoded and isn't blank; any failure on that path falls
// through silently to the environment. A blank variable counts as no key. Neither source is
// trimmed on loading: trimming happens when saving, so surrounding white space in a planted blob
// or in the variable comes back as it is.
TEST_F(KeyStoreTest, LoadPrefersTheStoreAndFallsBackToTheEnvironment) {
    struct Case {
        const char* what;
        // Raw bytes as the store would hold them; without a value there is no entry. An empty blob
        // is a separate case, where the entry exists but holds no text.
        std::optional<std::string> blob;
        std::uint32_t read_error;
        std::optional<std::string> env;
        std::optional<ApiKey> expected;
    };
    using enum KeySource;
    // The odd blob has 3 bytes and so can't be whole UTF-16 units. The lone surrogate has an even
    // length but is half of a pair, which makes it invalid text. In the case of the failing read a
    // good blob is present, so the fallback is due to the error alone.
    const Case cases[] = {
        {"stored beats env", utf16le("sk-store"), 0, "sk-env", ApiKey{"sk-store", CredentialStore}},
        {"stored untrimmed", utf16le(" sk-store "), 0, std::nullopt,
         ApiKey{" sk-store ", CredentialStore}},
        {"blank stored", utf16le(" \n "), 0, "sk-env", ApiKey{"sk-env", Environment}},
        {"empty blob", std::string(), 0, "sk-env", ApiKey{"sk-env", Environment}},
        {"odd blob", std::string("sk-", 3), 0, "sk-env", ApiKey{"sk-env", Environment}},
        {"lone surrogate", std::string("a\0\x00\xD8", 4), 0, "sk-env",
         ApiKey{"sk-env", Environment}},
        {"read fails", utf16le("sk-store"), 1312, "sk-env", ApiKey{"sk-env", Environment}},
        {"env untrimmed", std::nullopt, 0, "sk-env\n", ApiKey{"sk-env\n", Environment}},
        {"env blank", std::nullopt, 0, "  \t", std::nullopt},
        {"nothing", std::nullopt, 0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        store.blobs.clear();
        // Planted directly, because saving would trim these keys, refuse the blank ones and
        // couldn't produce malformed bytes.
        if (c.blob) store.blobs["openrouter-api-key.Quorbel"] = *c.blob;
        store.read_error = c.read_error;
        ScopedEnv env("OPENROUTER_API_KEY", c.env);
        auto key = load_api_key(&store);
        ASSERT_EQ(key.has_value(), c.expected.has_value()) << c.what;
        if (key) {
            EXPECT_EQ(key->text, c.expected->text) << c.what;
            EXPECT_EQ(key->source, c.expected->source) << c.what;
        }
    }
}

// The tail is counted in whole characters, so a multi-byte letter or an emoji is one of the four
// and isn't cut in the middle. A key shorter than four is shown in full. The variable isn't
// trimmed, so its newline takes one place: "sk-xyz1\n" gives "yz1\n".
TEST_F(KeyStoreTest, StatusShowsOnlyTheLastFourCharacters) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> env;
        KeyStatus expected;
    };
    const std::string store_text = "Stored in Windows Credential Manager";
    const std::string env_text = "Read from the OPENROUTER_API_KEY environment variable";
    const Case cases[] = {
        {std::nullopt, std::nullopt, {"", "No key", false, std::nullopt}},
        {"sk-or-v1-0123456789", "sk-env", {"6789", store_text, true, KeySource::CredentialStore}},
        {"abc", std::nullopt, {"abc", store_text, true, KeySource::CredentialStore}},
        {std::nullopt, "sk-xyz1\n", {"yz1\n", env_text, true, KeySource::Environment}},
        {"ключ-äöü😀", std::nullopt, {"äöü😀", store_text, true, KeySource::CredentialStore}},
    };
    for (const Case& c : cases) {
        store.blobs.clear();
        if (c.stored) {
            // Goes through saving, so the status is derived from a key that was encoded and
            // decoded again.
            ASSERT_TRUE(save_api_key(&store, *c.stored));
        }
        ScopedEnv env("OPENROUTER_API_KEY", c.env);
        const KeyStatus status = api_key_status(&store);
        EXPECT_EQ(status.last_four, c.expected.last_four);
        EXPECT_EQ(status.text, c.expected.text);
        EXPECT_EQ(status.present, c.expected.present);
        EXPECT_EQ(status.source, c.expected.source);
    }
}

// Removal is repeatable: the second call finds no entry and still succeeds. The variable isn't
// touched, so loading returns its key right after the stored one is gone.
TEST_F(KeyStoreTest, RemoveDeletesOnlyTheStoredKey) {
    ScopedEnv env("OPENROUTER_API_KEY", "sk-env");
    ASSERT_TRUE(save_api_key(&store, "sk-store"));
    EXPECT_TRUE(remove_api_key(&store));
    EXPECT_FALSE(store.stored());
    EXPECT_TRUE(remove_api_key(&store));
    auto key = load_api_key(&store);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->source, KeySource::Environment);

    // Any code other than not-found is passed on as an error, with the system's text after the
    // prefix.
    store.remove_error = 5;
    auto removed = remove_api_key(&store);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, RepoErrorKind::Invalid);
    EXPECT_EQ(removed.error().message,
              "Couldn't remove the key: Platform secure storage failure: Windows error code 5");
}

#ifdef _WIN32

// The real Windows Credential Manager: the test program's Wine prefix, never a user's.
class CredentialManagerTest : public KeyStoreTest {
  protected:
    // Clears the entry on both sides of a test, because the real store outlives the process and an
    // interrupted run may leave a key behind. Removing a missing key succeeds, so this also works
    // on the first run. A failure here stops the test before it can start from an unknown state.
    void SetUp() override { ASSERT_TRUE(remove_api_key()); }
    void TearDown() override { EXPECT_TRUE(remove_api_key()); }
};

TEST_F(CredentialManagerTest, WritesReadsOverwritesAndDeletes) {
    ASSERT_NE(platform_secret_store(), nullptr);
    EXPECT_FALSE(load_api_key());

    ASSERT_TRUE(save_api_key("  sk-or-v1-first\n"));
    auto key = load_api_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->text, "sk-or-v1-first");
    EXPECT_EQ(key->source, KeySource::CredentialStore);
    // Reads the raw credential past the decoding in load_api_key, so an error made alike in
    // encoding and decoding would still be noticed.
    EXPECT_EQ(platform_secret_store()->read(*key_entry()).value_or(""), utf16le("sk-or-v1-first"));

    // Saving over an existing credential replaces it without a removal first. The end of the key
    // isn't ASCII, which carries the encoding and the count by characters through the real store.
    ASSERT_TRUE(save_api_key("sk-or-v1-second-ключ"));
    key = load_api_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->text, "sk-or-v1-second-ключ");
    const KeyStatus status = api_key_status();
    EXPECT_EQ(status.last_four, "ключ");
    EXPECT_EQ(status.text, "Stored in Windows Credential Manager");

    ASSERT_TRUE(remove_api_key());
    EXPECT_FALSE(load_api_key());
    EXPECT_TRUE(remove_api_key());
    // Confirms that the real store reports a missing entry with the same code that the store in
    // memory imitates.
    auto gone = platform_secret_store()->read(*key_entry());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), 1168u);
}

// The longest permitted key must pass through the system's own limit unharmed. One unit more is
// refused before the write, so the earlier key is still there afterwards.
TEST_F(CredentialManagerTest, HoldsExactly1280Units) {
    const std::string longest(1280, 'k');
    ASSERT_TRUE(save_api_key(longest));
    auto key = load_api_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->text, longest);

    auto saved = save_api_key(std::string(1281, 'x'));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, kTooLong);
    EXPECT_EQ(load_api_key()->text, longest);
}

// Writes the blobs through the store itself, since saving wouldn't let them pass: one of odd
// length, one blank and one with half a surrogate pair. Loading skips each of them in favour of
// the variable.
TEST_F(CredentialManagerTest, UnreadableOrBlankCredentialsFallBackToTheEnvironment) {
    ScopedEnv env("OPENROUTER_API_KEY", "sk-env");
    const std::string blobs[] = {std::string("sk-", 3), utf16le("  \t "),
                                 std::string("\x00\xDC", 2)};
    for (const std::string& blob : blobs) {
        ASSERT_EQ(platform_secret_store()->write(*key_entry(), blob), 0u);
        auto key = load_api_key();
        ASSERT_TRUE(key);
        EXPECT_EQ(key->text, "sk-env");
        EXPECT_EQ(key->source, KeySource::Environment);
    }
}

// Success from a removal doesn't mean that a key was deleted: with the switch off the call leaves
// the credential alone. The inner block limits the switch to these two calls, and the key is found
// again once it ends.
TEST_F(CredentialManagerTest, SwitchedOffTheStoreIsLeftAlone) {
    ASSERT_TRUE(save_api_key("sk-stored"));
    {
        ScopedEnv off("QUORBEL_KEYRING", "off");
        EXPECT_FALSE(load_api_key());
        EXPECT_TRUE(remove_api_key());
    }
    auto key = load_api_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->text, "sk-stored");
}

#else

// Without a platform store the overloads that take none behave as if given a null store. Saving
// explains the alternative, and the variable is the single source for loading and for the status.
TEST_F(KeyStoreTest, ThisPlatformHasOnlyTheEnvironment) {
    EXPECT_EQ(platform_secret_store(), nullptr);
    auto saved = save_api_key("sk-new");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, kNoStore);
    EXPECT_TRUE(remove_api_key());
    EXPECT_EQ(api_key_status().text, "No key");
    ScopedEnv env("OPENROUTER_API_KEY", "sk-env-1234");
    auto key = load_api_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->source, KeySource::Environment);
    EXPECT_EQ(api_key_status().last_four, "1234");
}

#endif
