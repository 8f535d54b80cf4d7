#include "keystore/keystore.hpp"

namespace veltrano::keystore {

std::string KeystoreError::text() const {
    switch (kind) {
        case Kind::Db: return "Schlüsselspeicher-Fehler: " + detail;
        case Kind::Crypto: return detail;
        case Kind::UnknownOrInactiveUser: return "unbekannter oder deaktivierter Nutzer";
        case Kind::EmailExists: return "diese E-Mail existiert bereits";
        case Kind::AlreadySetUp: return "Organisation ist bereits eingerichtet";
        case Kind::NotSetUp: return "Organisation ist noch nicht eingerichtet";
        case Kind::TotpRequired: return "Zwei-Faktor-Code erforderlich";
        case Kind::TotpInvalid: return "Zwei-Faktor-Code ungültig";
    }
    return detail;
}

KsResult<Keystore> open_keystore(const std::filesystem::path& path) {
    auto conn = db::Connection::open(path);
    if (!conn) return std::unexpected(KeystoreError::db(conn.error()));
    // The full schema and its migration arrive with the key-store module.
    return Keystore(std::move(*conn));
}

KsResult<std::optional<std::string>> get_relay_url_override(Keystore&) { return std::optional<std::string>{}; }

}  // namespace veltrano::keystore
