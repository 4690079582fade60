#include "core/http_charset.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/text.h"
#include "os/charset_converter.h"

namespace brellwyn::core {

namespace {

enum class Charset { Utf8, Utf16Le, Utf16Be, Windows1252 };

// The charset parameter of a media type, lower-cased, without quotes.
std::optional<std::string> charset_parameter(std::string_view content_type) {
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        content_type.remove_prefix(pos + 1);
        pos = content_type.find(';');
        std::string_view param = trim_blanks_and_tabs(content_type.substr(0, pos));
        const std::size_t eq = param.find('=');
        if (eq == std::string_view::npos) continue;
        if (ascii_lowercase(trim_blanks_and_tabs(param.substr(0, eq))) != "charset") continue;
        std::string_view value = trim_blanks_and_tabs(param.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return ascii_lowercase(value);
    }
    return std::nullopt;
}

std::optional<Charset> charset_from_label(std::string_view label) {
    // Labels as the WHATWG Encoding Standard groups them; the Latin-1 family decodes as windows-1252.
    static constexpr std::pair<std::string_view, Charset> k_labels[] = {
        {"utf-8", Charset::Utf8},
        {"utf8", Charset::Utf8},
        {"unicode-1-1-utf-8", Charset::Utf8},
        {"utf-16", Charset::Utf16Le},
        {"utf-16le", Charset::Utf16Le},
        {"unicode", Charset::Utf16Le},
        {"ucs-2", Charset::Utf16Le},
        {"utf-16be", Charset::Utf16Be},
        {"iso-8859-1", Charset::Windows1252},
        {"iso8859-1", Charset::Windows1252},
        {"iso_8859-1", Charset::Windows1252},
        {"latin1", Charset::Windows1252},
        {"l1", Charset::Windows1252},
        {"us-ascii", Charset::Windows1252},
        {"ascii", Charset::Windows1252},
        {"windows-1252", Charset::Windows1252},
        {"cp1252", Charset::Windows1252},
        {"cp819", Charset::Windows1252},
        {"ibm819", Charset::Windows1252},
        {"x-cp1252", Charset::Windows1252},
    };
    for (const auto& [name, charset] : k_labels) {
        if (name == label) return charset;
    }
    return std::nullopt;
}

// The charsets that the system's converter decodes for us; UTF-8 is ours.
os::SourceCharset converter_charset(Charset charset) {
    switch (charset) {
        case Charset::Utf16Le:
            return os::SourceCharset::Utf16Le;
        case Charset::Utf16Be:
            return os::SourceCharset::Utf16Be;
        case Charset::Windows1252:
            return os::SourceCharset::Windows1252;
        case Charset::Utf8:
            break;  // never asked for: UTF-8 is decoded without a converter
    }
    return os::SourceCharset::Windows1252;
}

// Where an unfinished UTF-8 sequence begins at the end of `bytes` (bytes.size() when none). A cut
// before a lead byte is a boundary of the whole text's decoding too, since no sequence takes a
// lead byte as its continuation.
std::size_t utf8_tail_start(std::string_view bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto b = static_cast<unsigned char>(bytes[n - back]);
        if ((b & 0xC0) == 0x80) {
            continue;
        }
        const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return need > back ? n - back : n;
    }
    return n;
}

}  // namespace

// Thread ownership: one decoder belongs to the one reader of a body.
struct BodyTextDecoder::Impl {
    Charset charset = Charset::Utf8;  // from the Content-Type until a byte-order mark says otherwise
    bool decided = false;
    std::string pending;  // the first bytes until the mark is known, then an unfinished sequence
    std::optional<os::CharsetConverter> converter;

    // The byte-order mark decides over the label, and is dropped.
    void decide() {
        decided = true;
        std::string_view head = pending;
        if (head.starts_with("\xEF\xBB\xBF")) {
            charset = Charset::Utf8;
            pending.erase(0, 3);
        } else if (head.starts_with("\xFF\xFE")) {
            charset = Charset::Utf16Le;
            pending.erase(0, 2);
        } else if (head.starts_with("\xFE\xFF")) {
            charset = Charset::Utf16Be;
            pending.erase(0, 2);
        }
        if (charset != Charset::Utf8) {
            converter = os::CharsetConverter::open(converter_charset(charset));
            if (!converter) {
                charset = Charset::Utf8;  // no converter installed: read it as an unknown charset
            }
        }
    }

    void decode(std::string_view bytes, std::string& out) {
        std::string joined;
        if (!pending.empty()) {
            joined = std::move(pending);
            pending.clear();
            joined.append(bytes);
            bytes = joined;
        }
        // Every other charset has its converter (decide() falls back to UTF-8 without one).
        if (charset == Charset::Utf8 || !converter) {
            // Our own lossy decoder: it replaces each maximal invalid subpart, which the system's
            // converter cannot report (it only says where the first bad byte is).
            const std::size_t cut = utf8_tail_start(bytes);
            out += utf8_lossy(bytes.substr(0, cut));
            pending.assign(bytes.substr(cut));
            return;
        }
        convert(*converter, bytes, out);
    }

    void convert(os::CharsetConverter& system, std::string_view bytes, std::string& out) {
        std::array<char, 16384> buffer{};
        while (!bytes.empty()) {
            const auto step = system.convert(bytes, buffer);
            out.append(buffer.data(), step.produced);
            bytes.remove_prefix(step.consumed);
            const bool invalid = step.stop == os::CharsetConverter::Stop::Invalid;
            if (step.stop == os::CharsetConverter::Stop::Done ||
                step.stop == os::CharsetConverter::Stop::OutputFull) {
                continue;
            }
            if (step.stop == os::CharsetConverter::Stop::Incomplete) {
                pending.assign(bytes);  // unfinished at the end: wait for the next piece
                return;
            }
            if (invalid && charset == Charset::Windows1252) {
                // The five bytes that windows-1252 leaves unassigned decode to the C1 controls of
                // the same value, as browsers do; the system's converter may refuse them.
                append_utf8(out, static_cast<unsigned char>(bytes.front()));
                bytes.remove_prefix(1);
            } else if (invalid && bytes.size() >= 2) {
                append_utf8(out, 0xFFFD);  // a surrogate without its other half: one unit
                bytes.remove_prefix(2);
            } else {
                append_utf8(out, 0xFFFD);
                return;
            }
        }
    }

    void finish(std::string& out) {
        if (!decided) {
            decide();
            std::string head = std::move(pending);
            pending.clear();
            decode(head, out);
        }
        if (charset == Charset::Utf8) {
            out += utf8_lossy(pending);
        } else {
            // Left over from UTF-16: a high surrogate at the end, an odd last byte, or both.
            if (pending.size() >= 2) {
                append_utf8(out, 0xFFFD);
            }
            if (pending.size() % 2 == 1) {
                append_utf8(out, 0xFFFD);
            }
        }
        pending.clear();
    }
};

BodyTextDecoder::BodyTextDecoder(std::optional<std::string_view> content_type)
    : m_impl(std::make_unique<Impl>()) {
    if (content_type) {
        if (auto label = charset_parameter(*content_type)) {
            m_impl->charset = charset_from_label(*label).value_or(Charset::Utf8);
        }
    }
}

BodyTextDecoder::~BodyTextDecoder() = default;

void BodyTextDecoder::feed(std::string_view bytes, std::string& out) {
    Impl& impl = *m_impl;
    if (impl.decided) {
        impl.decode(bytes, out);
        return;
    }
    impl.pending.append(bytes);
    if (impl.pending.size() < 3) {
        return;  // not yet enough for the longest byte-order mark
    }
    impl.decide();
    std::string head = std::move(impl.pending);
    impl.pending.clear();
    impl.decode(head, out);
}

void BodyTextDecoder::finish(std::string& out) { m_impl->finish(out); }

std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type) {
    BodyTextDecoder decoder(content_type);
    std::string out;
    out.reserve(bytes.size());
    decoder.feed(bytes, out);
    decoder.finish(out);
    return out;
}

}  // namespace brellwyn::core
