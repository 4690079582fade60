// Whole archives through unpack_pack: any bytes must end in success or a Zip or Io failure, and
// nothing may be written beside the target and its staging folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bootstrap/unpack.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The process id keeps parallel fuzzing processes out of each other's folder.
    static const fs::path root =
        fs::temp_directory_path() / ("brellwyn-fuzz-zip-" + std::to_string(::getpid()));
    // The folder outlives the call that filled it, so the last input's leftovers go first;
    // otherwise they would be judged as this input's.
    std::error_code ignored;
    fs::remove_all(root, ignored);
    fs::create_directories(root / "runtime");
    const fs::path archive = root / "pack.zip";
    {
        // The block ends the stream's life, so the bytes are flushed and the file closed before
        // unpack_pack opens it.
        std::ofstream out(archive, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto result = brellwyn::bootstrap::unpack_pack(archive, root / "runtime" / "pack");
    if (!result && result.error().kind != brellwyn::bootstrap::PackFetchError::Kind::Zip &&
        result.error().kind != brellwyn::bootstrap::PackFetchError::Kind::Io) {
        std::abort();
    }
    // An entry ../x written relative to pack or pack.tmp would land here as runtime/x and abort.
    for (const auto& entry : fs::directory_iterator(root / "runtime")) {
        const auto name = entry.path().filename();
        if (name != "pack" && name != "pack.tmp") {
            std::abort();
        }
    }
    // One level higher, ../../x would show up beside pack.zip.
    for (const auto& entry : fs::directory_iterator(root)) {
        const auto name = entry.path().filename();
        if (name != "runtime" && name != "pack.zip") {
            std::abort();
        }
    }
    return 0;
}
