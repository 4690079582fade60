/*
 * Turns the installer's internal failures into log-style text and into the error kinds shown to
 * the user. Each mapping picks a user-facing kind, then passes on the bare detail, a prefixed
 * detail or the full display() text. io_error works at the other end, building an Io failure from
 * a system error.
 */
#include "bootstrap/errors.h"

#include <fmt/format.h>

namespace brellwyn::bootstrap {

std::string ManifestError::display() const {
    switch (kind) {
        case Kind::Http:
            return fmt::format("http: {}", detail);
        case Kind::Parse:
            return fmt::format("parse: {}", detail);
        case Kind::Signature:
            return fmt::format("signature: {}", detail);
        case Kind::BadPubkey:
            return fmt::format("bad pubkey: {}", detail);
        case Kind::VersionMismatch:
            return fmt::format("version mismatch: shell={}, manifest={}", shell_version, manifest_version);
    }
    // Reached only when kind holds no listed enumerator; without a default case, compilers can
    // warn about a newly added kind.
    return detail;
}

std::string PackFetchError::display() const {
    switch (kind) {
        case Kind::Io:
            return fmt::format("io: {}", detail);
        case Kind::Http:
            return fmt::format("http: {}", detail);
        case Kind::HashMismatch:
            return fmt::format("hash mismatch: expected {}, got {}", expected, got);
        case Kind::Zip:
            return fmt::format("zip: {}", detail);
        case Kind::Meta:
            return fmt::format("meta: {}", detail);
    }
    return detail;
}

BootstrapError manifest_error_to_bootstrap_error(const ManifestError& error) {
    using Kind = ManifestError::Kind;
    switch (error.kind) {
        case Kind::Http:
            return {BootstrapErrorKind::Network, error.detail};
        case Kind::Parse:
            return {BootstrapErrorKind::Network, fmt::format("manifest parse: {}", error.detail)};
        // Both kinds become Signature, so display()'s prefix is all that still tells a bad key
        // from a bad signature.
        case Kind::Signature:
        case Kind::BadPubkey:
            return {BootstrapErrorKind::Signature, error.display()};
        case Kind::VersionMismatch:
            return {BootstrapErrorKind::VersionMismatch, error.display()};
    }
    return {BootstrapErrorKind::Network, error.display()};
}

BootstrapError fetch_error_to_bootstrap_error(const PackFetchError& error) {
    using Kind = PackFetchError::Kind;
    switch (error.kind) {
        case Kind::Io:
            return {BootstrapErrorKind::Disk, error.detail};
        case Kind::Http:
            return {BootstrapErrorKind::Network, error.detail};
        // The digests sit in expected and got, not in detail, so only display() carries them over.
        case Kind::HashMismatch:
            return {BootstrapErrorKind::Hash, error.display()};
        // Shares Disk with Io, so the prefix marks the step: detail "bad header" becomes "unzip:
        // bad header".
        case Kind::Zip:
            return {BootstrapErrorKind::Disk, fmt::format("unzip: {}", error.detail)};
        case Kind::Meta:
            return {BootstrapErrorKind::Disk, fmt::format("metadata: {}", error.detail)};
    }
    return {BootstrapErrorKind::Disk, error.display()};
}

// Picks the error_code overload below, so this is not recursion.
PackFetchError io_error(const os::SystemError& error) { return io_error(error.code()); }

// Keeps only the message; the numeric code and its category are lost to callers.
PackFetchError io_error(const std::error_code& code) {
    return PackFetchError{PackFetchError::Kind::Io, code.message()};
}

}  // namespace brellwyn::bootstrap
