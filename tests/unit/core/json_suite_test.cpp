// The reader against the JSON parsing test suite: every y_ file accepted, every n_ file
// rejected, and what the reader does with each i_ file, recorded below.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "core/json.h"
#include "support/corpus.h"

namespace brellwyn::core {
namespace {

namespace fs = std::filesystem;

// Taken from a macro set at build time, so the folder does not depend on the directory the test is
// run from.
fs::path suite_dir() { return fs::path(BRELLWYN_TESTDATA_DIR) / "json-test-suite" / "test_parsing"; }

// Binary mode keeps the bytes as stored, which matters for files holding invalid UTF-8 or UTF-16.
// A file that cannot be opened yields an empty string rather than an error, so it would show up as
// the reader's outcome for empty input.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Loads the matching files of the suite folder, without descending into subfolders.
// directory_iterator gives entries in no fixed order; keying the map by file name makes the tests
// visit them in name order, so failures are listed alike on every machine.
std::map<std::string, std::string> files_with_prefix(std::string_view prefix) {
    std::map<std::string, std::string> out;
    // This constructor throws when the folder does not exist, which is why the tests run
    // SKIP_WITHOUT_SUITE before calling here.
    for (const auto& entry : fs::directory_iterator(suite_dir())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) out.emplace(name, read_bytes(entry.path()));
    }
    return out;
}

// A macro rather than a function, so that BRELLWYN_CORPUS_ABSENT expands inside the test body
// itself. The text after it is a stream expression, evaluated only when the folder is missing; the
// caller supplies the closing semicolon.
#define SKIP_WITHOUT_SUITE()                               \
    if (!fs::is_directory(suite_dir()))                    \
    BRELLWYN_CORPUS_ABSENT("JSON test suite not found at " \
                           << suite_dir().string()         \
                           << " (set BRELLWYN_TESTDATA_DIR to the shared testdata folder)")

TEST(JsonSuite, AcceptsEveryYesFile) {
    SKIP_WITHOUT_SUITE();
    const auto files = files_with_prefix("y_");
    // Without the count, an empty or partly copied folder would let the loop below pass while
    // checking little or nothing. A suite with added or removed files needs this number changed.
    EXPECT_EQ(files.size(), 95u);
    for (const auto& [name, bytes] : files) {
        auto parsed = parse_json(bytes);
        // The streamed part is evaluated only when the expectation fails, so error() is not called
        // on a result that holds a value.
        EXPECT_TRUE(parsed.has_value()) << name << ": " << parsed.error().message;
        // The failure is already recorded; going on to the next file avoids dereferencing an empty
        // result and still reports the remaining files.
        if (!parsed) continue;
        // What is written reads back as the same value.
        auto again = parse_json(write_json(*parsed));
        // Unlike the check on the first parse, this one ends the whole test, since the comparison
        // below needs a value.
        ASSERT_TRUE(again.has_value()) << name;
        // Values are compared, not texts: blanks, escapes, number forms and key order may all
        // differ between the file and what the writer gives.
        EXPECT_EQ(*again, *parsed) << name;
    }
}

TEST(JsonSuite, RejectsEveryNoFile) {
    SKIP_WITHOUT_SUITE();
    const auto files = files_with_prefix("n_");
    EXPECT_EQ(files.size(), 188u);
    for (const auto& [name, bytes] : files) {
        auto parsed = parse_json(bytes);
        EXPECT_FALSE(parsed.has_value()) << name << " was accepted";
        // error() may be read only when there is no value, so a wrongly accepted file is reported
        // once above and skipped here.
        if (!parsed) {
            // Checks just that a position is given. The exact lines and columns are pinned down by
            // the tables of the i_ files and of the reader's own tests.
            EXPECT_NE(parsed.error().message.find(" at line "), std::string::npos) << name;
        }
    }
}

// The reader's choice for each file the RFC leaves open: integers beyond 64 bits and underflows
// read as doubles, values beyond the double's range fail, strings must be valid UTF-8 with paired
// surrogates, only UTF-8 without a byte-order mark is read, and nesting stops at 127 levels.
TEST(JsonSuite, ImplementationDefinedFilesAsRecorded) {
    SKIP_WITHOUT_SUITE();
    // Keyed by file name, with either the word "accepted" or the full error message, position
    // included. A change in wording or in where reading stops therefore fails here just as a
    // change from accepting to rejecting does.
    const std::map<std::string, std::string> expected = {
        {"i_number_double_huge_neg_exp.json", "accepted"},
        {"i_number_huge_exp.json", "number out of range at line 1 column 136"},
        {"i_number_neg_int_huge_exp.json", "number out of range at line 1 column 9"},
        {"i_number_pos_double_huge_exp.json", "number out of range at line 1 column 10"},
        {"i_number_real_neg_overflow.json", "number out of range at line 1 column 15"},
        {"i_number_real_pos_overflow.json", "number out of range at line 1 column 14"},
        {"i_number_real_underflow.json", "accepted"},
        {"i_number_too_big_neg_int.json", "accepted"},
        {"i_number_too_big_pos_int.json", "accepted"},
        {"i_number_very_big_negative_int.json", "accepted"},
        {"i_object_key_lone_2nd_surrogate.json", "lone leading surrogate in hex escape at line 1 column 8"},
        {"i_string_1st_surrogate_but_2nd_missing.json", "unexpected end of hex escape at line 1 column 9"},
        {"i_string_1st_valid_surrogate_2nd_invalid.json",
         "lone leading surrogate in hex escape at line 1 column 14"},
        {"i_string_UTF-16LE_with_BOM.json", "expected value at line 1 column 1"},
        {"i_string_UTF-8_invalid_sequence.json", "invalid unicode code point at line 1 column 9"},
        {"i_string_UTF8_surrogate_U+D800.json", "invalid unicode code point at line 1 column 6"},
        {"i_string_incomplete_surrogate_and_escape_valid.json",
         "unexpected end of hex escape at line 1 column 10"},
        {"i_string_incomplete_surrogate_pair.json",
         "lone leading surrogate in hex escape at line 1 column 8"},
        {"i_string_incomplete_surrogates_escape_valid.json",
         "lone leading surrogate in hex escape at line 1 column 14"},
        {"i_string_invalid_lonely_surrogate.json", "unexpected end of hex escape at line 1 column 9"},
        {"i_string_invalid_surrogate.json", "unexpected end of hex escape at line 1 column 9"},
        {"i_string_invalid_utf-8.json", "invalid unicode code point at line 1 column 4"},
        {"i_string_inverted_surrogates_U+1D11E.json",
         "lone leading surrogate in hex escape at line 1 column 8"},
        {"i_string_iso_latin_1.json", "invalid unicode code point at line 1 column 4"},
        {"i_string_lone_second_surrogate.json", "lone leading surrogate in hex escape at line 1 column 8"},
        {"i_string_lone_utf8_continuation_byte.json", "invalid unicode code point at line 1 column 4"},
        {"i_string_not_in_unicode_range.json", "invalid unicode code point at line 1 column 7"},
        {"i_string_overlong_sequence_2_bytes.json", "invalid unicode code point at line 1 column 5"},
        {"i_string_overlong_sequence_6_bytes.json", "invalid unicode code point at line 1 column 9"},
        {"i_string_overlong_sequence_6_bytes_null.json", "invalid unicode code point at line 1 column 9"},
        {"i_string_truncated-utf-8.json", "invalid unicode code point at line 1 column 5"},
        {"i_string_utf16BE_no_BOM.json", "expected value at line 1 column 1"},
        {"i_string_utf16LE_no_BOM.json", "expected value at line 1 column 2"},
        {"i_structure_500_nested_arrays.json", "recursion limit exceeded at line 1 column 128"},
        {"i_structure_UTF-8_BOM_empty_object.json", "expected value at line 1 column 1"},
    };
    const auto files = files_with_prefix("i_");
    // Together with the lookup in the loop this makes the match one to one: names are unique on
    // both sides, so equal sizes and every file found mean that no recorded file is absent from
    // the folder.
    EXPECT_EQ(files.size(), expected.size());
    for (const auto& [name, bytes] : files) {
        auto parsed = parse_json(bytes);
        // Folds both outcomes into one string, so a single comparison covers acceptance, message
        // and position.
        const std::string outcome = parsed ? "accepted" : parsed.error().message;
        auto it = expected.find(name);
        // Must stop the test before it->second is read, because find gives end() for a file
        // without an entry. A new i_ file thus needs its outcome added to the table.
        ASSERT_NE(it, expected.end()) << name << " is not recorded";
        EXPECT_EQ(outcome, it->second) << name;
    }
}

}  // namespace
}  // namespace brellwyn::core
