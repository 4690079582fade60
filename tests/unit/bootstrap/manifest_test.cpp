/*
 * Feeds manifest texts to read_manifest and checks either the record that comes back or the kind
 * and wording of the error. One well-formed pack entry and a small wrapper build most texts, so a
 * case usually differs from a valid manifest in a single place. Refusals are matched by a fragment
 * of the error detail, which leaves the rest of the wording free to change.
 */
#include "bootstrap/manifest.h"

#include <gtest/gtest.h>

namespace brellwyn::bootstrap {
namespace {

// The tests also edit copies of this text through find and replace, so "1.2.0" and "true" must
// stay in it: a failed find returns npos, and replace then throws.
const std::string k_entry =
    R"({"version":"1.2.0","required":true,"platform":"linux-x86_64","url":"http://h/p.zip",)"
    R"("sha256":"ab","size_bytes":10,"unpack_dir":"runtime/brellwyn-core"})";

// The argument is pasted in as raw JSON, neither quoted nor checked, so a caller can pass a broken
// or wrongly typed value: "[]" gives a manifest whose packs is an array.
std::string manifest_with(std::string_view packs) {
    return std::string(R"({"manifest_version":1,"shell_version":"0.7.3","packs":)") + std::string(packs) +
           "}";
}

TEST(Manifest, ReadsObjectAndArrayForms) {
    const PackEntry expected{"1.2.0", true, "linux-x86_64",         "http://h/p.zip",
                             "ab",    10,   "runtime/brellwyn-core"};
    // The array form has no keys, so its seven values must stand in the same order as the fields
    // of the expected entry above.
    const std::string array_entry =
        R"(["1.2.0",true,"linux-x86_64","http://h/p.zip","ab",10,"runtime/brellwyn-core"])";
    const std::string cases[] = {
        manifest_with(R"({"sidecar-core":)" + k_entry + "}"),
        manifest_with(R"({"sidecar-core":)" + array_entry + "}"),
        R"([1,"0.7.3",{"sidecar-core":)" + array_entry + "}]",
        // Unknown keys at both levels are skipped whatever they hold, and the key order is free.
        (R"({"extra":[{"deep":[1,2,{"x":null}]}],"packs":{"sidecar-core":{"unknown":{"a":[]},)"
         R"("unpack_dir":"runtime/brellwyn-core","size_bytes":10,"sha256":"ab","url":"http://h/p.zip",)"
         R"("platform":"linux-x86_64","required":true,"version":"1.2.0"}},"shell_version":"0.7.3","manifest_version":1})"),
        // Blank lines after the document are fine.
        manifest_with(R"({"sidecar-core":)" + k_entry + "}") + "\r\n\t \n\n",
    };
    for (const auto& text : cases) {
        auto manifest = read_manifest(text);
        // Stops here on a refusal, since the lines below dereference the result. The text is
        // printed because the cases have no names.
        ASSERT_TRUE(manifest) << text << "\n" << manifest.error().display();
        EXPECT_EQ(manifest->manifest_version, 1u);
        EXPECT_EQ(manifest->shell_version, "0.7.3");
        ASSERT_EQ(manifest->packs.size(), 1u);
        EXPECT_EQ(manifest->packs.at("sidecar-core"), expected);
    }
}

TEST(Manifest, PacksAreOrderedAndALaterDuplicateWins) {
    std::string other = k_entry;
    other.replace(other.find("1.2.0"), 5, "9.9.9");
    // The keys arrive as zeta, sidecar-core, alpha, sidecar-core and come back as three names in
    // sorted order. A repeated pack name is accepted and its last value kept, unlike a repeated
    // field such as manifest_version, which is refused below.
    auto manifest =
        read_manifest(manifest_with(R"({"zeta":)" + k_entry + R"(,"sidecar-core":)" + k_entry +
                                    R"(,"alpha":)" + k_entry + R"(,"sidecar-core":)" + other + "}"));
    ASSERT_TRUE(manifest) << manifest.error().display();
    std::vector<std::string> names;
    for (const auto& [name, entry] : manifest->packs) {
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "sidecar-core", "zeta"}));
    EXPECT_EQ(manifest->packs.at("sidecar-core").version, "9.9.9");

    auto empty = read_manifest(manifest_with("{}"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->packs.empty());
}

TEST(Manifest, RefusesWhatDoesNotReadStrictly) {
    // The first "true" in the entry is the value of required. With 1 in its place the JSON is
    // still well formed, so the refusal comes from the type alone.
    std::string required_as_number = k_entry;
    required_as_number.replace(required_as_number.find("true"), 4, "1");
    // Numbers must be written as integers: 1.0 and 1e3 are whole in value but still refused.
    // 4294967296 is 2^32, one more than 32 unsigned bits can hold, so it fails as a value and not
    // as a type.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"manifest_version":1.0,"shell_version":"0.7.3","packs":{}})", "invalid type"},
        {R"({"manifest_version":1e3,"shell_version":"0.7.3","packs":{}})", "invalid type"},
        {R"({"manifest_version":-1,"shell_version":"0.7.3","packs":{}})", "invalid"},
        {R"({"manifest_version":"1","shell_version":"0.7.3","packs":{}})", "invalid type"},
        {R"({"manifest_version":4294967296,"shell_version":"0.7.3","packs":{}})", "invalid value"},
        {R"({"manifest_version":null,"shell_version":"0.7.3","packs":{}})", "invalid type"},
        {manifest_with(R"({"sidecar-core":)" + required_as_number + "}"), "invalid type"},
        {R"({"shell_version":"0.7.3","packs":{}})", "missing field `manifest_version`"},
        {R"({"manifest_version":1,"manifest_version":1,"shell_version":"0.7.3","packs":{}})",
         "duplicate field `manifest_version`"},
        {R"([1,"0.7.3"])", "invalid length 2, expected struct Manifest with 3 elements"},
        {R"([1,"0.7.3",{},4])", "trailing characters"},
        {manifest_with(R"({"sidecar-core":["1.2.0",true]})"),
         "invalid length 2, expected struct PackEntry with 7 elements"},
        {manifest_with("[]"), "invalid type"},
        {R"("manifest")", "invalid type"},
        {manifest_with("{}") + manifest_with("{}"), "trailing characters"},
        {"\xEF\xBB\xBF" + manifest_with("{}"), "expected value at line 1 column 1"},
        {R"({"manifest_version":1,"shell_version":"0.7.3","packs":{},"x":)" + std::string(127, '[') +
             std::string(127, ']') + "}",
         "recursion limit exceeded"},
    };
    for (const auto& [text, fragment] : cases) {
        auto manifest = read_manifest(text);
        ASSERT_FALSE(manifest) << text;
        EXPECT_EQ(manifest.error().kind, ManifestError::Kind::Parse);
        EXPECT_NE(manifest.error().detail.find(fragment), std::string::npos) << text << "\n"
                                                                             << manifest.error().detail;
        // Each refusal must also carry a position, even one such as a missing field that no single
        // character causes.
        EXPECT_NE(manifest.error().detail.find(" at line "), std::string::npos) << manifest.error().detail;
    }
}

TEST(Manifest, NestingUpToTheLimitReads) {
    // 127 levels in all: the manifest object itself is the first.
    const std::string text = R"({"manifest_version":1,"shell_version":"0.7.3","packs":{},"x":)" +
                             std::string(126, '[') + std::string(126, ']') + "}";
    // One object and 126 arrays make 127 levels. The refusal case above has 127 arrays, so 128
    // levels, and the two together pin the limit from both sides.
    EXPECT_TRUE(read_manifest(text));
}

}  // namespace
}  // namespace brellwyn::bootstrap
