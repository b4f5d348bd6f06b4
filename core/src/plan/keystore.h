// The OpenRouter API key: kept in the platform's credential store, else read from
// OPENROUTER_API_KEY. The key is written only into the credential; status texts show its last four
// characters and messages never hold it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "plan/repo.h"

/// Where a key was found.
enum class KeySource { CredentialStore = 0, Environment = 1 };

/// A found key, exactly as found.
struct ApiKey {
    std::string text;
    KeySource source = KeySource::CredentialStore;
};

/// What the user interface shows about the key.
struct KeyStatus {
    std::string last_four;
    std::string text;
    bool present = false;
    std::optional<KeySource> source;
};

/// The credential that holds the key.
struct KeyEntry {
    std::string target_name;
    std::string user_name;
    std::string service_name;
};

/// A platform credential store holding blobs by entry; failures are the system's error codes.
class SecretStore {
  public:
    virtual ~SecretStore() = default;
    /// Creates or replaces the entry's blob; 0 or the error code of the failed call.
    virtual std::uint32_t write(const KeyEntry& entry, const std::string& blob) = 0;
    /// The entry's blob; the error code when there is none or it can't be read.
    virtual std::expected<std::string, std::uint32_t> read(const KeyEntry& entry) = 0;
    /// Deletes the entry; 0 or the error code (1168, not found, when there is none).
    virtual std::uint32_t remove(const KeyEntry& entry) = 0;
};

/// The Windows Credential Manager in the Windows build; none where the platform has no store.
SecretStore* platform_secret_store();

/// The credential description; none when QUORBEL_KEYRING is "0", "off" or "false".
std::optional<KeyEntry> key_entry();

/// Stores the trimmed key; `Invalid` with the message to show when it is blank, there is no
/// store, the key is over 1280 UTF-16 code units or the write fails.
RepoResult<void> save_api_key(std::string_view typed);
/// The stored key when it isn't blank, else OPENROUTER_API_KEY when that isn't blank; every
/// failure of the store counts as no stored key.
std::optional<ApiKey> load_api_key();
/// The key's last four characters, status line, presence and source.
KeyStatus api_key_status();
/// Deletes the stored key (a missing one counts as deleted); `Invalid` when the store fails.
RepoResult<void> remove_api_key();

/// The same operations on a given store; a null store means there is none.
RepoResult<void> save_api_key(SecretStore* store, std::string_view typed);
std::optional<ApiKey> load_api_key(SecretStore* store);
KeyStatus api_key_status(SecretStore* store);
RepoResult<void> remove_api_key(SecretStore* store);

/// The text shown for a failure of the store with the system's error code.
std::string store_error_text(std::uint32_t code);
/// Overwrites memory that held a secret with zeros, in a way the compiler can't drop.
void wipe_secret(void* data, std::size_t size);
