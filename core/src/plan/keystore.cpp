/*
 * Saves, loads, describes and removes one API key, held in a SecretStore as UTF-16 little-endian
 * bytes. Saving trims the text, checks its length and encodes it; loading decodes the stored bytes
 * and falls back to the environment variable when that yields no usable text. The status is built
 * from whatever loading finds. Each operation first asks for the entry description, so switching
 * the store off there affects all of them, and buffers that held the key are overwritten once they
 * are done with.
 */
#include "plan/keystore.h"

#include "base/env.h"
#include "base/unicode.h"
#include "base/utf16.h"

namespace {

constexpr std::string_view kStoreName = "Windows Credential Manager";
constexpr std::string_view kKeyVariable = "OPENROUTER_API_KEY";
constexpr std::size_t kMaxKeyUnits = 1280;

constexpr std::uint32_t kErrorNotFound = 1168;

// Wipes a string of ours that held the key when it goes out of scope.
template <typename String>
class Scrubbed {
  public:
    explicit Scrubbed(String value) : value_(std::move(value)) {}
    // The size is counted in bytes: five char16_t units wipe ten bytes. sizeof doesn't evaluate
    // value_[0], so an empty string is no special case.
    ~Scrubbed() { wipe_secret(value_.data(), value_.size() * sizeof(value_[0])); }
    Scrubbed(const Scrubbed&) = delete;
    Scrubbed& operator=(const Scrubbed&) = delete;
    String& get() { return value_; }

  private:
    String value_;
};

RepoError save_failure(std::string_view reason) {
    return invalid_error("Couldn't save the key in " + std::string(kStoreName) + ": " +
                         std::string(reason) + ". Set " + std::string(kKeyVariable) + " instead.");
}

// The blob's UTF-16 little-endian text as UTF-8; none for an odd length or invalid UTF-16.
std::optional<std::string> text_from_blob(const std::string& blob) {
    if (blob.size() % 2 != 0) return std::nullopt;
    Scrubbed<std::u16string> units(std::u16string(blob.size() / 2, u'\0'));
    // The low byte comes first, mirroring the loop in save_api_key. The casts to unsigned char
    // keep a byte of 0x80 or more from being sign-extended over the high byte: E9 00 gives 0x00E9.
    for (std::size_t i = 0; i < units.get().size(); ++i)
        units.get()[i] = static_cast<char16_t>(static_cast<unsigned char>(blob[2 * i]) |
                                               static_cast<unsigned char>(blob[2 * i + 1]) << 8);
    if (!is_valid_utf16(units.get())) return std::nullopt;
    return utf16_to_utf8(units.get());
}

// The last four Unicode scalar values of UTF-8 text (all of it when shorter).
std::string last_four(std::string_view text) {
    std::size_t start = text.size();
    int characters = 0;
    while (start > 0 && characters < 4) {
        --start;
        // UTF-8 continuation bytes look like 10xxxxxx, so a character counts only once its first
        // byte is reached and the cut never splits one. For "abcdé", six bytes, start goes from 6
        // to 1 and "bcdé" is returned.
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++characters;
    }
    return std::string(text.substr(start));
}

std::string windows_error_name(std::uint32_t code) {
    switch (code) {
        case 87:
            return "Windows ERROR_INVALID_PARAMETER";
        case 1004:
            return "Windows ERROR_INVALID_FLAGS";
        case 2202:
            return "Windows ERROR_BAD_USERNAME";
        default:
            return "Windows error code " + std::to_string(code);
    }
}

}  // namespace

void wipe_secret(void* data, std::size_t size) {
    // Writes through a volatile pointer count as observable, so they stay even when the memory is
    // never read again.
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

std::string store_error_text(std::uint32_t code) {
    switch (code) {
        case kErrorNotFound:
            return "No matching entry found in secure storage";
        case 1312:
            return "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";
        default:
            return "Platform secure storage failure: " + windows_error_name(code);
    }
}

std::optional<KeyEntry> key_entry() {
    if (auto keyring = env_utf8("QUORBEL_KEYRING")) {
        // The comparison is exact, so "OFF" or "no" leaves the store in use.
        if (*keyring == "0" || *keyring == "off" || *keyring == "false") return std::nullopt;
    }
    KeyEntry entry;
    entry.user_name = "openrouter-api-key";
    entry.service_name = "Quorbel";
    // This gives "openrouter-api-key.Quorbel". Changing either part makes entries saved under the
    // old name unreachable.
    entry.target_name = entry.user_name + "." + entry.service_name;
    // The fixed names, 18 and 26 bytes long, pass these limits; the check matters if they are
    // changed.
    if (entry.user_name.size() > 513 || entry.target_name.empty() ||
        entry.target_name.size() >= 32768)
        return std::nullopt;
    return entry;
}

RepoResult<void> save_api_key(SecretStore* store, std::string_view typed) {
    Scrubbed<std::string> key{std::string(trim_unicode_space(typed))};
    if (key.get().empty())
        return std::unexpected(invalid_error("Paste an OpenRouter API key first."));
    const auto entry = key_entry();
    if (!entry || !store)
        return std::unexpected(invalid_error("No secret store is available. Set the " +
                                             std::string(kKeyVariable) +
                                             " environment variable instead."));
    Scrubbed<std::u16string> units(utf8_to_utf16(key.get()));
    // The limit counts UTF-16 units, not UTF-8 bytes, so a character outside the Basic
    // Multilingual Plane uses two. 1280 units pass and make a blob of 2560 bytes; 1281 are refused
    // before the store is called.
    if (units.get().size() > kMaxKeyUnits)
        return std::unexpected(save_failure(
            "Attribute 'password encoded as UTF-16' is longer than platform limit of " +
            std::to_string(2 * kMaxKeyUnits) + " chars"));
    Scrubbed<std::string> blob(std::string(2 * units.get().size(), '\0'));
    // "A" becomes the bytes 41 00. text_from_blob depends on this order, as do keys that are
    // already stored.
    for (std::size_t i = 0; i < units.get().size(); ++i) {
        blob.get()[2 * i] = static_cast<char>(units.get()[i] & 0xFF);
        blob.get()[2 * i + 1] = static_cast<char>(units.get()[i] >> 8);
    }
    if (std::uint32_t code = store->write(*entry, blob.get()))
        return std::unexpected(save_failure(store_error_text(code)));
    return {};
}

std::optional<ApiKey> load_api_key(SecretStore* store) {
    if (auto entry = key_entry(); entry && store) {
        auto blob = store->read(*entry);
        if (blob) {
            std::optional<std::string> text = text_from_blob(*blob);
            // The decoded text is a separate copy, so the raw bytes are wiped here whether or not
            // decoding worked.
            wipe_secret(blob->data(), blob->size());
            // The text is returned untrimmed and now belongs to the caller, who has to wipe it, as
            // api_key_status does. Blank text is wiped below and the environment is tried next.
            if (text && !trim_unicode_space(*text).empty())
                return ApiKey{std::move(*text), KeySource::CredentialStore};
            if (text) wipe_secret(text->data(), text->size());
        }
    }
    auto value = env_utf8(std::string(kKeyVariable).c_str());
    if (value && !trim_unicode_space(*value).empty())
        return ApiKey{std::move(*value), KeySource::Environment};
    return std::nullopt;
}

KeyStatus api_key_status(SecretStore* store) {
    KeyStatus status;
    auto key = load_api_key(store);
    if (!key) {
        status.text = "No key";
        return status;
    }
    // The last characters must be copied before the wipe below turns the text into zeros.
    status.last_four = last_four(key->text);
    wipe_secret(key->text.data(), key->text.size());
    status.present = true;
    status.source = key->source;
    status.text = key->source == KeySource::CredentialStore
                      ? "Stored in " + std::string(kStoreName)
                      : "Read from the " + std::string(kKeyVariable) + " environment variable";
    return status;
}

RepoResult<void> remove_api_key(SecretStore* store) {
    const auto entry = key_entry();
    // Having no store counts as success, since nothing can be stored. A key in the environment is
    // untouched, so the status may still report one after a removal.
    if (!entry || !store) return {};
    const std::uint32_t code = store->remove(*entry);
    if (code != 0 && code != kErrorNotFound)
        return std::unexpected(invalid_error("Couldn't remove the key: " + store_error_text(code)));
    return {};
}

RepoResult<void> save_api_key(std::string_view typed) {
    return save_api_key(platform_secret_store(), typed);
}

std::optional<ApiKey> load_api_key() {
    return load_api_key(platform_secret_store());
}

KeyStatus api_key_status() {
    return api_key_status(platform_secret_store());
}

RepoResult<void> remove_api_key() {
    return remove_api_key(platform_secret_store());
}
