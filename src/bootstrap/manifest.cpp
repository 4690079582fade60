/*
 * Parses the manifest bytes by the field tables declared beside the structs, turning a reader
 * failure into a Parse error.
 */
#include "bootstrap/manifest.h"

namespace brellwyn::bootstrap {

std::expected<Manifest, ManifestError> read_manifest(std::string_view bytes) {
    auto manifest = core::read_record<Manifest>(bytes);
    if (!manifest) {
        return std::unexpected(ManifestError{ManifestError::Kind::Parse, manifest.error().text()});
    }
    return std::move(*manifest);
}

}  // namespace brellwyn::bootstrap
