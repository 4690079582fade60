/*
 * Checks the wizard record's JSON reader and writer against each other. Each accepted body is
 * parsed and written again, and the text is compared whole, so one string covers the values read,
 * the defaults filled in and the key order. Refused bodies are checked by the start of the error
 * text and by the position it carries. The cases sit in tables, and the trace names the one that
 * failed.
 */
#include "sidecar/wizard_state.h"

#include <gtest/gtest.h>

namespace brellwyn::sidecar {
namespace {

// Unset optional texts are written as null, not left out, so a reader of the output finds all
// seven keys even in a fresh record.
TEST(WizardState, DefaultRecordIsWrittenWithEveryKey) {
    EXPECT_EQ(
        write_wizard_state(default_wizard_state()),
        R"({"completed":false,"completed_at":null,"current_step":"welcome","updated_at":"","demo_mode":false,)"
        R"("files_root":null,"demo_deck":null})");
}

TEST(WizardState, ReadsObjectAndArrayForms) {
    struct Case {
        const char* name;
        std::string body;
        std::string written;
    };
    // The shortest accepted forms are an object with completed, current_step and updated_at, and
    // an array of four; what they omit comes out as null or false.
    const std::vector<Case> cases = {
        {"all seven fields, any order, written in declaration order",
         R"({"demo_deck":"northstar","files_root":"/f","demo_mode":true,"updated_at":"u","current_step":"model",)"
         R"("completed_at":"c","completed":true})",
         R"({"completed":true,"completed_at":"c","current_step":"model","updated_at":"u","demo_mode":true,)"
         R"("files_root":"/f","demo_deck":"northstar"})"},
        {"optional fields left out", R"({"completed":false,"current_step":"s","updated_at":""})",
         R"({"completed":false,"completed_at":null,"current_step":"s","updated_at":"","demo_mode":false,)"
         R"("files_root":null,"demo_deck":null})"},
        {"unknown key with a nested value is dropped",
         R"({"completed":false,"current_step":"s","updated_at":"","extra":{"a":[1,{"b":null}]}})",
         R"({"completed":false,"completed_at":null,"current_step":"s","updated_at":"","demo_mode":false,)"
         R"("files_root":null,"demo_deck":null})"},
        {"nulls for the optional texts",
         " \r\n{\"completed\":true,\"completed_at\":null,\"current_step\":\"s\",\"updated_at\":\"u\","
         "\"files_root\":null,\"demo_deck\":null}\n",
         R"({"completed":true,"completed_at":null,"current_step":"s","updated_at":"u","demo_mode":false,)"
         R"("files_root":null,"demo_deck":null})"},
        {"array of four", R"([true,null,"done","u"])",
         R"({"completed":true,"completed_at":null,"current_step":"done","updated_at":"u","demo_mode":false,)"
         R"("files_root":null,"demo_deck":null})"},
        {"array of seven", R"([false,"c","s","u",true,"/r","d"])",
         R"({"completed":false,"completed_at":"c","current_step":"s","updated_at":"u","demo_mode":true,)"
         R"("files_root":"/r","demo_deck":"d"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = parse_wizard_state(c.body);
        // The assertion ends the test at the first refused body, because the next line
        // dereferences the result; later cases then do not run.
        ASSERT_TRUE(state.has_value()) << state.error().text();
        EXPECT_EQ(write_wizard_state(*state), c.written);
    }
}

TEST(WizardState, RefusesBrokenRecordsWithTheReadersMessage) {
    struct Case {
        std::string body;
        std::string message_start;
    };
    // When several fields are missing, the first in declaration order is named: a body with only
    // completed lacks current_step and updated_at, and the message says current_step. A null
    // demo_mode is refused although the key may be left out. An array of eight fails as trailing
    // characters, since reading stops after the seventh element.
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value"},
        {"null", "invalid type: null, expected struct WizardState"},
        {R"({"completed":false})", "missing field `current_step`"},
        {R"({"completed":false,"updated_at":""})", "missing field `current_step`"},
        {R"({"current_step":"s","updated_at":""})", "missing field `completed`"},
        {R"({"completed":true,"completed":true,"current_step":"s","updated_at":""})",
         "duplicate field `completed`"},
        {R"({"completed":false,"current_step":"s","updated_at":"","demo_mode":null})", "invalid type: null"},
        {R"({"completed":false,"current_step":"s","updated_at":"","demo_deck":5})",
         "invalid type: integer `5`"},
        {R"({"completed":false,"current_step":"s","updated_at":"","demo_deck":{}})", "invalid type: map"},
        {R"({"completed":"yes","current_step":"s","updated_at":""})", "invalid type: string \"yes\""},
        {R"([true,null,"s"])", "invalid length 3, expected struct WizardState with 7 elements"},
        {R"([true,null,"s","u",false,null,null,1])", "trailing characters"},
        {R"({"completed":false,"current_step":"s","updated_at":""} x)", "trailing characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto state = parse_wizard_state(c.body);
        ASSERT_FALSE(state.has_value());
        const std::string& text = state.error().text();
        // Only the start is compared, so the exact line and column stay free to differ; the next
        // check asks just that a position is there.
        EXPECT_TRUE(text.starts_with(c.message_start)) << text;
        EXPECT_NE(text.find(" at line "), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace brellwyn::sidecar
