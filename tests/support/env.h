#pragma once
// An environment variable changed for one scope. A child process started inside the scope inherits
// the value; the end of the scope puts back what was there before (a value, or no variable).
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>

namespace brellwyn::test {

class ScopedEnv {
public:
    // Sets `name` to `value`, or removes it when `value` is empty (std::nullopt).
    ScopedEnv(std::string name, const std::optional<std::string>& value) : m_name(std::move(name)) {
        if (const char* old = ::getenv(m_name.c_str())) m_old = old;
        set(value);
    }
    ~ScopedEnv() { set(m_old); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Changes the value again inside the same scope; the end of the scope still restores the first.
    void set(const std::optional<std::string>& value) const {
        if (value) {
            ::setenv(m_name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace brellwyn::test
