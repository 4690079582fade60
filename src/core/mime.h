#pragma once
// The media types of the web application's files, by file-name extension: one table for every
// server of ours (the shell's private origin and the development kernel's browser side).
#include <span>
#include <string_view>

namespace brellwyn::core {

struct MediaType {
    std::string_view extension;  // with its dot: ".html"
    std::string_view type;       // the Content-Type value: "text/html; charset=utf-8"
};

// Every extension the table knows.
[[nodiscard]] std::span<const MediaType> media_types();

// The type of a file name (or a path, or an asset key) by its extension; "application/octet-stream"
// for any other name. The extension's case counts, as it does in the built web application.
[[nodiscard]] std::string_view media_type_for(std::string_view name);

}  // namespace brellwyn::core
