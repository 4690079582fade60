#pragma once
// The log writers. A SharedLog is an optional handle to one open file behind a lock with a broken
// flag; every line goes to standard error first and then, while the file is open and the lock is
// sound, to the file. No writer error reaches the caller.
#include <filesystem>
#include <memory>
#include <string_view>

namespace brellwyn::core {

class SharedLog {
public:
    SharedLog() = default;  // empty: standard error only
    // Creates the parent folders (failure ignored), opens the file for writing, created or
    // truncated; a failed open gives an empty log.
    [[nodiscard]] static SharedLog open(const std::filesystem::path& path);
    [[nodiscard]] bool has_file() const { return m_file != nullptr; }
    [[nodiscard]] bool is_broken() const;

    struct File;  // the open file, its lock and its broken flag

private:
    friend void log_line(const SharedLog& log, std::string_view tag, std::string_view text);
    friend struct SharedLogTestAccess;
    std::shared_ptr<File> m_file;
};

// For tests: makes a writer end by an exception while it holds the lock, as a thread that ends
// fatally in the middle of a line would; the lock is broken from then on.
struct SharedLogTestAccess {
    static void fail_inside_lock(const SharedLog& log);
};

// "[tag] text\n" to standard error, then to the file.
void log_line(const SharedLog& log, std::string_view tag, std::string_view text);
// The same with the tag "setup".
inline void setup_log(const SharedLog& log, std::string_view text) { log_line(log, "setup", text); }

// Writes one already formatted line to standard error only (diagnostics that stay out of the log files).
void write_stderr(std::string_view text);

}  // namespace brellwyn::core
