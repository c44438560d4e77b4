#pragma once
// The secret store of the long-lived sign-in: one item whose service is the application
// identifier and whose account is "google_desktop_refresh", holding the refresh token. On Linux
// it lives in the Secret Service (libsecret); when no Secret Service answers, it lives in memory
// for this run only and a warning is logged once. It is never written to a file in the clear.
// Every caller drops the errors: the store is a best-effort mirror of the client's own copy.
// Thread-safe.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qv::keychain {

inline constexpr const char* kRefreshAccount = "google_desktop_refresh";
// The direct session's last access token, beside the refresh token: who is signed in, for a start
// that cannot reach the platform.
inline constexpr const char* kAccessAccount = "desktop_access";

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored secret, none when there is no item. Throws AppError::Keychain.
  virtual std::optional<std::string> load() = 0;
  // Creates the item or replaces its secret. Throws AppError::Keychain.
  virtual void save(const std::string& secret) = 0;
  // Deletes the item; a missing item is success. Throws AppError::Keychain.
  virtual void clear() = 0;
};

class MemoryStore : public SecretStore {
 public:
  std::optional<std::string> load() override;
  void save(const std::string& secret) override;
  void clear() override;

 private:
  std::mutex mu_;
  std::optional<std::string> secret_;
};

// The Secret Service item (service, account). The first use asks whether a Secret Service
// answers; when none does, the store turns into a MemoryStore for the rest of the run.
std::shared_ptr<SecretStore> secret_service_store(std::string service, std::string account);
// True when a Secret Service answers on the session bus (opens a session with it).
bool secret_service_available();

// The process's store of the refresh token: the Secret Service item of the application.
std::shared_ptr<SecretStore> default_store();
// The process's store of the last access token (account kAccessAccount).
std::shared_ptr<SecretStore> access_store();

// The refresh-token operations over a store. load_refresh gives none for a missing item, a read
// failure or a blank secret, and the secret untrimmed otherwise; failure to reach the store
// throws AppError::Keychain.
std::optional<std::string> load_refresh(SecretStore& store);
void save_refresh(SecretStore& store, const std::string& token);
void clear_refresh(SecretStore& store);

}  // namespace qv::keychain
