// The only file of the installer that includes OpenSSL; EVP picks the processor's SHA instructions.
#include "bootstrap/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include "os/unique_fd.h"

namespace brellwyn::bootstrap {
namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::expected<std::string, PackFetchError> sha256_file(const std::filesystem::path& path) {
    const os::UniqueFd owned(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!owned.valid()) {
        return std::unexpected(io_error(errno));
    }
    const int fd = owned.get();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return std::unexpected(PackFetchError{PackFetchError::Kind::Io, "cannot start SHA-256"});
    }
    constexpr std::size_t k_block = 65'536;
    auto block = std::make_unique<std::array<unsigned char, k_block>>();
    for (;;) {
        const ssize_t got = ::read(fd, block->data(), block->size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(io_error(errno));
        }
        if (got == 0) {
            break;
        }
        EVP_DigestUpdate(ctx.get(), block->data(), static_cast<std::size_t>(got));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);

    constexpr char k_hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += k_hex[digest[i] >> 4];
        out += k_hex[digest[i] & 0x0f];
    }
    return out;
}

}  // namespace brellwyn::bootstrap
