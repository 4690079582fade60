// The outside corpora (JSON test suite, URL test data, zip archives, Minisign vectors) are read from
// a folder beside the checkout. A developer without them gets a skip with a message; a CI run (CI set
// in the environment) fails instead, so a run that lost them cannot pass.
#ifndef BRELLWYN_TESTS_SUPPORT_CORPUS_H
#define BRELLWYN_TESTS_SUPPORT_CORPUS_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace brellwyn::test {

inline bool corpora_required() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0' && std::string_view(ci) != "0" && std::string_view(ci) != "false";
}

}  // namespace brellwyn::test

// Ends the current test: a failure under CI, a skip otherwise. Takes a streamed message.
// The argument is a chain of `<<` pieces put after gtest's own stream, so it cannot be wrapped in
// parentheses: the check's advice would break every caller.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define BRELLWYN_CORPUS_ABSENT(message)                                               \
    do {                                                                              \
        if (::brellwyn::test::corpora_required()) {                                   \
            FAIL() << message << " (CI is set: the outside corpora must be present)"; \
        }                                                                             \
        GTEST_SKIP() << message;                                                      \
    } while (false)
// NOLINTEND(bugprone-macro-parentheses)

#endif
