/*
 * Implements the secret store on the Windows credential functions, using generic credentials
 * addressed by the entry's target name. Names are widened to UTF-16 for each call, while the blob
 * passes through as plain bytes. Failures come back as GetLastError codes, with 0 for success.
 */
#include <windows.h>

#include <wincred.h>

#include "base/utf16.h"
#include "plan/keystore.h"

namespace {

class CredentialManager final : public SecretStore {
  public:
    std::uint32_t write(const KeyEntry& entry, const std::string& blob) override {
        // CREDENTIALW holds bare pointers to these strings, so they must live until CredWriteW
        // returns.
        std::wstring target = widen(entry.target_name);
        std::wstring user = widen(entry.user_name);
        std::wstring comment = L"Quorbel key store 1.0";
        CREDENTIALW credential{};
        credential.Flags = 0;
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target.data();
        credential.Comment = comment.data();
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        // CredWriteW only reads the blob.
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(blob.data()));
        credential.Persist = CRED_PERSIST_ENTERPRISE;
        credential.AttributeCount = 0;
        credential.Attributes = nullptr;
        credential.TargetAlias = nullptr;
        credential.UserName = user.data();
        if (!CredWriteW(&credential, 0)) return GetLastError();
        return 0;
    }

    std::expected<std::string, std::uint32_t> read(const KeyEntry& entry) override {
        PCREDENTIALW credential = nullptr;
        if (!CredReadW(widen(entry.target_name).c_str(), CRED_TYPE_GENERIC, 0, &credential))
            return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
        // This starts as a success holding an empty string, so a credential without a blob reads
        // as empty rather than as an error.
        std::expected<std::string, std::uint32_t> blob;
        if (credential->CredentialBlob && credential->CredentialBlobSize > 0) {
            blob->assign(reinterpret_cast<const char*>(credential->CredentialBlob),
                         credential->CredentialBlobSize);
            // The system's buffer also holds the secret and must be wiped before CredFree gives it
            // back.
            wipe_secret(credential->CredentialBlob, credential->CredentialBlobSize);
        }
        CredFree(credential);
        return blob;
    }

    std::uint32_t remove(const KeyEntry& entry) override {
        if (!CredDeleteW(widen(entry.target_name).c_str(), CRED_TYPE_GENERIC, 0))
            return GetLastError();
        return 0;
    }
};

}  // namespace

SecretStore* platform_secret_store() {
    // Created on the first call and shared by later ones; callers must not delete it.
    static CredentialManager store;
    return &store;
}
