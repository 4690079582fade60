// The only file of the installer that includes OpenSSL; EVP picks the processor's SHA instructions.
#include "bootstrap/sha256.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "os/file.h"

namespace brellwyn::bootstrap {
namespace {

// Lets unique_ptr free the digest context on each return path.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

// Returns the digest as lowercase hex, 64 characters for the 32 bytes of SHA-256. An empty file is
// no error and gives the hash of no bytes.
std::expected<std::string, PackFetchError> sha256_file(const std::filesystem::path& path) {
    const auto owned = os::open_for_reading(path);
    if (!owned) {
        return std::unexpected(io_error(owned.error()));
    }
    const os::NativeHandle fd = owned->get();
    os::expect_sequential_reading(fd);

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return std::unexpected(PackFetchError{PackFetchError::Kind::Io, "cannot start SHA-256"});
    }
    // Reading in 64 KiB blocks keeps memory use the same for a file of any size, and the block
    // lives on the heap to spare the stack.
    constexpr std::size_t k_block = 65'536;
    auto block = std::make_unique<std::array<char, k_block>>();
    for (;;) {
        const auto got = os::read_some(fd, block->data(), block->size());
        if (!got) {
            return std::unexpected(io_error(got.error()));
        }
        // A read of zero bytes marks the end of the file; shorter reads are simply hashed as they
        // come.
        if (*got == 0) {
            break;
        }
        EVP_DigestUpdate(ctx.get(), block->data(), *got);
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);

    constexpr char k_hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(static_cast<std::size_t>(length) * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half goes first, so byte 0xa7 becomes "a7".
        out += k_hex[digest[i] >> 4];
        out += k_hex[digest[i] & 0x0f];
    }
    return out;
}

}  // namespace brellwyn::bootstrap
