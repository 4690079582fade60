// The only file of the installer that includes libsodium.
#include "bootstrap/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/text.h"

namespace brellwyn::bootstrap {
namespace {

// Both decoders and minisign_check call this before they touch libsodium. sodium_init answers 1
// when the library was already set up, so only a negative result counts as failure, and that ends
// the process.
void ensure_sodium() {
    // sodium_init is safe to call from several threads and more than once.
    static const int k_ready = sodium_init();
    if (k_ready < 0) {
        std::abort();
    }
}

// Lines end at LF; one CR right before the LF goes. A final line needs no LF, and a text that ends
// with LF has no empty line after it.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into `text`, so its buffer must outlive them. "a\r\n\nb" gives "a", "" and
    // "b": inner empty lines are kept, because the signature file is read by line position.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        if (lf == std::string_view::npos) {
            // Without an LF the rest is the last line, and a CR at its end stays on it, so such a
            // line fails to decode as Base64.
            lines.push_back(text);
            break;
        }
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text.remove_prefix(lf + 1);
    }
    return lines;
}

// Strict standard Base64 with padding into exactly `size` bytes; nothing else may stand on the line.
bool decode_base64_exact(std::string_view line, std::uint8_t* out, std::size_t size) {
    if (line.empty()) {
        return false;
    }
    // Base64 turns four characters into at most three bytes, so a buffer as long as the line
    // cannot be too small.
    std::vector<unsigned char> buffer(line.size());
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(buffer.data(), buffer.size(), line.data(), line.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return false;
    }
    // Given an end pointer, sodium_base642bin stops at the first foreign character and can still
    // report success, so comparing `end` is what refuses trailing text. The length must match too:
    // 42 bytes take 56 characters, 74 take 100 and 64 take 88. `out` is written only after both
    // tests pass.
    if (end != line.data() + line.size() || length != size) {
        return false;
    }
    std::copy_n(buffer.begin(), size, out);
    return true;
}

// Accepts "Ed" and "ED"; minisign_check later reads the second byte to tell a plain signature from
// a prehashed one.
bool is_ed_algorithm(const std::array<std::uint8_t, 2>& algorithm) {
    return algorithm[0] == 'E' && (algorithm[1] == 'd' || algorithm[1] == 'D');
}

}  // namespace

std::expected<MinisignPublicKey, std::string> decode_minisign_public_key(std::string_view key_line) {
    ensure_sodium();
    std::array<std::uint8_t, 42> raw{};
    if (!decode_base64_exact(key_line, raw.data(), raw.size())) {
        return std::unexpected(std::string(k_minisign_invalid_encoding));
    }
    MinisignPublicKey key;
    // Bytes 0 to 1 are the algorithm, 2 to 9 the key id and 10 to 41 the Ed25519 key.
    std::copy_n(raw.begin(), 2, key.algorithm.begin());
    std::copy_n(raw.begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw.begin() + 10, 32, key.key.begin());
    if (!is_ed_algorithm(key.algorithm)) {
        return std::unexpected(std::string(k_minisign_unsupported_algorithm));
    }
    return key;
}

std::expected<MinisignSignature, std::string> decode_minisign_signature(std::string_view text) {
    ensure_sodium();
    constexpr std::string_view k_trusted_prefix = "trusted comment: ";
    const auto lines = split_lines(text);
    if (lines.size() < 4) {
        return std::unexpected(std::string(k_minisign_invalid_encoding));
    }
    std::array<std::uint8_t, 74> raw{};
    MinisignSignature signature;
    if (!decode_base64_exact(lines[1], raw.data(), raw.size()) || !lines[2].starts_with(k_trusted_prefix) ||
        !decode_base64_exact(lines[3], signature.global_signature.data(),
                             signature.global_signature.size())) {
        return std::unexpected(std::string(k_minisign_invalid_encoding));
    }
    std::copy_n(raw.begin(), 2, signature.algorithm.begin());
    std::copy_n(raw.begin() + 2, 8, signature.key_id.begin());
    std::copy_n(raw.begin() + 10, 64, signature.signature.begin());
    // Everything after the prefix is kept untrimmed, since the global signature covers these exact
    // bytes.
    signature.trusted_comment = std::string(lines[2].substr(k_trusted_prefix.size()));
    if (!is_ed_algorithm(signature.algorithm)) {
        return std::unexpected(std::string(k_minisign_unsupported_algorithm));
    }
    return signature;
}

std::expected<void, std::string> minisign_check(std::string_view data, const MinisignSignature& signature,
                                                const MinisignPublicKey& key, LegacySignatures legacy) {
    ensure_sodium();
    // A differing id ends the check with its own text. An equal id proves nothing by itself, so
    // both Ed25519 checks still follow.
    if (signature.key_id != key.key_id) {
        return std::unexpected(std::string(k_minisign_wrong_key));
    }
    // The decoder lets only 'd' and 'D' through, so whatever is not 'D' counts as legacy here.
    const bool prehashed = signature.algorithm[1] == 'D';
    if (!prehashed && legacy == LegacySignatures::Refused) {
        return std::unexpected(std::string(k_minisign_legacy));
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    int verified = 0;
    if (prehashed) {
        // The signed message is the 64-byte digest, not the data. The digest size is an input to
        // BLAKE2b, so a shorter one would be a different hash and not a prefix of this one.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                               key.key.data());
    } else {
        verified =
            crypto_sign_verify_detached(signature.signature.data(), bytes, data.size(), key.key.data());
    }
    if (verified != 0) {
        return std::unexpected(std::string(k_minisign_failed));
    }
    // The global signature covers the 64 signature bytes followed directly by the comment: a
    // 10-byte comment makes a 74-byte message. This ties the comment to this signature, so neither
    // can be swapped alone.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0) {
        return std::unexpected(std::string(k_minisign_failed));
    }
    return {};
}

std::expected<void, ManifestError> verify_minisign(std::string_view manifest_bytes,
                                                   std::string_view signature_text,
                                                   std::string_view public_key_text) {
    constexpr std::string_view k_untrusted = "untrusted comment:";
    std::optional<std::string_view> key_line;
    // The first line that is neither empty nor a comment is taken as the key, and later lines are
    // not read. A line of spaces counts as the key line and then fails to decode.
    for (std::string_view line : split_lines(public_key_text)) {
        if (line.empty() || line.starts_with(k_untrusted)) {
            continue;
        }
        key_line = line;
        break;
    }
    if (!key_line) {
        return std::unexpected(ManifestError{ManifestError::Kind::BadPubkey, "no key line"});
    }
    // The key text is compiled in; a line that is not UTF-8 cannot be trimmed as text and fails to decode.
    const std::string_view trimmed =
        core::is_valid_utf8(*key_line) ? core::trim_white_space(*key_line) : *key_line;
    // The key is decoded before the signature, so when both are malformed the caller gets
    // BadPubkey.
    auto key = decode_minisign_public_key(trimmed);
    if (!key) {
        return std::unexpected(ManifestError{ManifestError::Kind::BadPubkey, key.error()});
    }
    auto signature = decode_minisign_signature(signature_text);
    if (!signature) {
        return std::unexpected(ManifestError{ManifestError::Kind::Signature, signature.error()});
    }
    if (auto checked = minisign_check(manifest_bytes, *signature, *key); !checked) {
        return std::unexpected(ManifestError{ManifestError::Kind::Signature, checked.error()});
    }
    return {};
}

}  // namespace brellwyn::bootstrap
