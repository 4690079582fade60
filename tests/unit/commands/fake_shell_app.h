/*
 * Lets commands run without a desktop: public fields decide what the shell calls return, and the
 * opener, folder and window calls are logged in order. start_call wraps a promise in a
 * CommandCall, hands it to dispatch_command and returns; call_command adds the wait and turns an
 * unknown name or a timeout into an error. Set the fields before dispatching, because a command
 * may read them on another thread and only the log is locked.
 */
#pragma once
// A recording stand-in for the running application, and a helper that dispatches one call and
// waits for its answer.
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_call.h"
#include "commands/dispatch.h"
#include "commands/shell_app.h"
#include "core/json.h"
#include "core/shared_state.h"

namespace brellwyn::commands::testing {

class FakeShellApp : public ShellApp {
public:
    // Starts empty, which to the commands means that no kernel is running; tests put a handle or a
    // state in to change that.
    core::SharedStateMap map;
    std::filesystem::path data_dir = std::filesystem::temp_directory_path();
    // For this and the other error fields, a value makes the matching call fail with that text,
    // and an empty optional lets it succeed.
    std::optional<std::string> data_dir_error;
    ReleaseSettings release;
    std::optional<std::string> open_url_error;
    std::optional<std::string> open_path_error;
    std::optional<std::string> show_error;
    std::optional<std::string> focus_error;
    bool main_window_exists = true;
    // What the folder chooser does with its callback; by default it is dropped (cannot start).
    std::function<void(FolderCallback)> chooser = [](const FolderCallback&) {};

    core::SharedStateMap& state_map() override { return map; }
    std::expected<std::filesystem::path, std::string> app_data_dir() override {
        if (data_dir_error) return std::unexpected(*data_dir_error);
        return data_dir;
    }
    ReleaseSettings release_settings() const override { return release; }
    std::expected<void, std::string> system_open_url(std::string_view url) override {
        // Recorded before the error is looked at, so a failed attempt shows up in the list as
        // well.
        record("open_url " + std::string(url));
        if (open_url_error) return std::unexpected(*open_url_error);
        return {};
    }
    std::expected<void, std::string> system_open_path(std::string_view path) override {
        record("open_path " + std::string(path));
        if (open_path_error) return std::unexpected(*open_path_error);
        return {};
    }
    void choose_folder(FolderCallback on_closed) override {
        record("choose_folder");
        // The chooser now owns the callback and decides whether, when and on which thread it is
        // called.
        chooser(std::move(on_closed));
    }
    bool find_window(std::string_view label) override {
        record("find_window " + std::string(label));
        // Any label other than morning is not found, whatever the flag says.
        return main_window_exists && label == "morning";
    }
    std::expected<void, std::string> show_window(std::string_view label) override {
        record("show_window " + std::string(label));
        if (show_error) return std::unexpected(*show_error);
        return {};
    }
    std::expected<void, std::string> focus_window(std::string_view label) override {
        record("focus_window " + std::string(label));
        if (focus_error) return std::unexpected(*focus_error);
        return {};
    }

    // Returns a copy made under the lock, so the caller can compare it while a command is still
    // adding entries.
    std::vector<std::string> operations() const {
        std::lock_guard lock(m_mutex);
        return m_operations;
    }

private:
    void record(std::string op) {
        std::lock_guard lock(m_mutex);
        m_operations.push_back(std::move(op));
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_operations;
};

struct Dispatched {
    bool handled = false;
    // Shared with the call's answer callback, so an answer that arrives after the test stopped
    // waiting still finds a live promise.
    std::shared_ptr<std::promise<CommandAnswer>> promise = std::make_shared<std::promise<CommandAnswer>>();
    // Must stay below promise, which it reads during initialisation. A promise hands out its
    // future only once.
    std::future<CommandAnswer> future = promise->get_future();
};

inline core::JsonValue json_args(std::string_view text) {
    auto parsed = core::parse_json(text);
    // Text that does not parse becomes a null payload, so a typo in a test's JSON surfaces as an
    // argument error from the command.
    return parsed ? *parsed : core::JsonValue();
}

// Dispatches and returns at once; the answer arrives in `future`.
inline std::unique_ptr<Dispatched> start_call(ShellApp& app, std::string name,
                                              std::variant<core::JsonValue, std::vector<std::uint8_t>> args) {
    auto d = std::make_unique<Dispatched>();
    CommandCall call{std::move(name), std::move(args),
                     CallAnswer([p = d->promise](CommandAnswer a) { p->set_value(std::move(a)); })};
    d->handled = dispatch_command(app, call);
    return d;
}

// Dispatches one call and waits for its answer; an unknown name gives the framework's text.
inline CommandAnswer call_command(ShellApp& app, std::string name, std::string_view args_json = "{}",
                                  std::chrono::seconds timeout = std::chrono::seconds(40)) {
    // The name is moved into the call on the next line, but the error text still needs it.
    const std::string copy = name;
    auto d = start_call(app, std::move(name), json_args(args_json));
    // Checked before waiting, because a call that was not handled gets no answer and would use up
    // the whole timeout.
    if (!d->handled) return std::unexpected("Command " + copy + " not found");
    if (d->future.wait_for(timeout) != std::future_status::ready)
        return std::unexpected(std::string("no answer"));
    return d->future.get();
}

}  // namespace brellwyn::commands::testing
