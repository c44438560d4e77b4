/*
 * Keeps secrets as libsecret items found by service and account, or in a mutex-guarded string when
 * no Secret Service answers. Every load, save and clear of a SecretServiceStore first goes through
 * fallback(), whose one-time probe settles which of the two that store uses from then on. Errors
 * reported by libsecret pass through ErrorGuard and leave as AppError. default_store and
 * access_store share the service name and differ in the account, so their items do not overwrite
 * each other.
 */
#include "keychain/keychain.h"

#include <libsecret/secret.h>

#include <atomic>

#include "runtime/log.h"
#include "config/config.h"
#include "error/app_error.h"

namespace qv::keychain {

std::optional<std::string> MemoryStore::load() {
  std::lock_guard lock(mu_);
  return secret_;
}

void MemoryStore::save(const std::string& secret) {
  std::lock_guard lock(mu_);
  secret_ = secret;
}

void MemoryStore::clear() {
  std::lock_guard lock(mu_);
  secret_.reset();
}

namespace {

// The entry with a null name ends the attribute list. With SECRET_SCHEMA_NONE the schema name
// takes part in matching, so renaming it would hide items already stored.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "app.quorvane.desktop.Password",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Owns the GError of one libsecret call: the destructor frees it on a normal return and also while
// the exception from raise() unwinds.
struct ErrorGuard {
  GError* error = nullptr;
  ~ErrorGuard() {
    if (error) g_error_free(error);
  }
  [[noreturn]] void raise(const char* fallback) const {
    throw AppError::keychain(error && error->message ? error->message : fallback);
  }
};

class SecretServiceStore : public SecretStore {
 public:
  SecretServiceStore(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}

  std::optional<std::string> load() override {
    if (auto* mem = fallback()) return mem->load();
    ErrorGuard g;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &g.error, "service", service_.c_str(),
                                                "account", account_.c_str(), nullptr);
    // The error is looked at before the secret because null has two meanings: with an error the
    // lookup failed, without one there is no such item.
    if (g.error) g.raise("secret lookup failed");
    if (!secret) return std::nullopt;
    std::string out(secret);
    secret_password_free(secret);
    return out;
  }

  void save(const std::string& secret) override {
    if (auto* mem = fallback()) return mem->save(secret);
    ErrorGuard g;
    const std::string label = std::string(config::kProductName) + " sign-in";
    const gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                   &g.error, "service", service_.c_str(), "account", account_.c_str(), nullptr);
    if (g.error || !ok) g.raise("secret store failed");
  }

  void clear() override {
    if (auto* mem = fallback()) return mem->clear();
    ErrorGuard g;
    secret_password_clear_sync(schema(), nullptr, &g.error, "service", service_.c_str(), "account",
                               account_.c_str(), nullptr);
    // The call returns false when no item matched, so only the error counts as a failure.
    if (g.error) g.raise("secret clear failed");
  }

 private:
  // The memory store when no Secret Service answered the first look, else nullptr.
  SecretStore* fallback() {
    // call_once makes concurrent first users wait for the probe, so memory_ can be read below
    // without a lock. The probe is not repeated: a service that goes away later makes calls throw
    // instead of switching to memory.
    std::call_once(probe_, [this] {
      if (secret_service_available()) return;
      memory_ = std::make_unique<MemoryStore>();
      static std::once_flag warned;  // one word for the sign-in, whatever its items
      std::call_once(warned, [] {
        log::get("keychain")->warn(
            "no Secret Service answers: the sign-in is kept in memory only and will not survive a restart");
      });
    });
    return memory_.get();
  }

  std::string service_;
  std::string account_;
  std::once_flag probe_;
  std::unique_ptr<MemoryStore> memory_;
};

}  // namespace

bool secret_service_available() {
  ErrorGuard g;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &g.error);
  if (!service) return false;
  // The call hands over a reference, dropped here because only the answer matters.
  g_object_unref(service);
  return g.error == nullptr;
}

std::shared_ptr<SecretStore> secret_service_store(std::string service, std::string account) {
  return std::make_shared<SecretServiceStore>(std::move(service), std::move(account));
}

std::shared_ptr<SecretStore> default_store() {
  static const std::shared_ptr<SecretStore> store = secret_service_store(config::kAppIdentifier, kRefreshAccount);
  return store;
}

std::shared_ptr<SecretStore> access_store() {
  static const std::shared_ptr<SecretStore> store = secret_service_store(config::kAppIdentifier, kAccessAccount);
  return store;
}

namespace {
// An empty string counts as blank too, since it has no character outside the set.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\n\r\f\v") == std::string::npos; }
}  // namespace

std::optional<std::string> load_refresh(SecretStore& store) {
  auto secret = store.load();
  if (!secret || blank(*secret)) return std::nullopt;
  return secret;
}

void save_refresh(SecretStore& store, const std::string& token) { store.save(token); }

void clear_refresh(SecretStore& store) { store.clear(); }

}  // namespace qv::keychain
