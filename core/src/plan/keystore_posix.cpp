#include "plan/keystore.h"

// This platform has no credential store: the key comes only from the environment.
SecretStore* platform_secret_store() {
    return nullptr;
}
