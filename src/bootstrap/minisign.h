#pragma once
// The Minisign check of the release manifest: the public-key text, the four-line signature file,
// and Ed25519 verification of the prehashed (BLAKE2b-512) signature and of the global signature
// over the signature and the trusted comment.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "bootstrap/errors.h"

namespace brellwyn::bootstrap {

struct MinisignPublicKey {
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The texts of the failures, as the verifier words them.
inline constexpr std::string_view k_minisign_invalid_encoding = "Invalid encoding in minisign data";
inline constexpr std::string_view k_minisign_unsupported_algorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view k_minisign_wrong_key =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view k_minisign_legacy = "Unexpected signature algorithm";
inline constexpr std::string_view k_minisign_failed = "The signature verification failed";

// Decodes a key line (already trimmed): Base64 of 42 bytes, algorithm "Ed" or "ED". The error is
// the detail text.
[[nodiscard]] std::expected<MinisignPublicKey, std::string> decode_minisign_public_key(
    std::string_view key_line);
// Decodes the signature file's first four lines (LF or CR LF); later lines are ignored.
[[nodiscard]] std::expected<MinisignSignature, std::string> decode_minisign_signature(std::string_view text);
// Checks the signature of `data`; legacy (non-prehashed) signatures are refused unless allowed.
enum class LegacySignatures { Refused, Allowed };
[[nodiscard]] std::expected<void, std::string> minisign_check(
    std::string_view data, const MinisignSignature& signature, const MinisignPublicKey& key,
    LegacySignatures legacy = LegacySignatures::Refused);

// The whole check: BadPubkey for the key text, Signature for the signature file or the check.
[[nodiscard]] std::expected<void, ManifestError> verify_minisign(std::string_view manifest_bytes,
                                                                 std::string_view signature_text,
                                                                 std::string_view public_key_text);

}  // namespace brellwyn::bootstrap
