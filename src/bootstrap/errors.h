#pragma once
// The installer's internal failures and their mapping to the user-facing BootstrapError.
#include <string>
#include <system_error>

#include "bootstrap/state.h"
#include "os/system_error.h"

namespace brellwyn::bootstrap {

// Failures of the manifest step.
struct ManifestError {
    enum class Kind { Http, Parse, Signature, BadPubkey, VersionMismatch };
    Kind kind = Kind::Http;
    // Http: the HTTP client's text; Parse: the JSON reader's text; Signature and BadPubkey: why.
    std::string detail;
    // VersionMismatch only.
    std::string shell_version;
    std::string manifest_version;

    // "http: {}", "parse: {}", "signature: {}", "bad pubkey: {}",
    // "version mismatch: shell={}, manifest={}".
    [[nodiscard]] std::string display() const;
};

// Failures of the download and the unpack.
struct PackFetchError {
    enum class Kind { Io, Http, HashMismatch, Zip, Meta };
    Kind kind = Kind::Io;
    // Io: the file system's text; Http: the HTTP client's text; Zip: the archive reader's text;
    // Meta: the JSON writer's text.
    std::string detail;
    // HashMismatch only.
    std::string expected;
    std::string got;

    // "io: {}", "http: {}", "hash mismatch: expected {}, got {}", "zip: {}", "meta: {}".
    [[nodiscard]] std::string display() const;
};

// An Io failure carrying the system's text for its failure or an error code.
[[nodiscard]] PackFetchError io_error(const os::SystemError& error);
[[nodiscard]] PackFetchError io_error(const std::error_code& code);

[[nodiscard]] BootstrapError manifest_error_to_bootstrap_error(const ManifestError& error);
[[nodiscard]] BootstrapError fetch_error_to_bootstrap_error(const PackFetchError& error);

}  // namespace brellwyn::bootstrap
