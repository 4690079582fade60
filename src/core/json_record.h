#pragma once
// Declared records: a record type is declared once with its fields, and its reader (object form
// and array form) and its writer (fields in declaration order, compact) follow from that.
//
//   struct PartMeta { std::string url; std::string sha256_expected; std::uint64_t bytes_written = 0; };
//   template <> struct brellwyn::core::JsonRecord<PartMeta> {
//       static constexpr std::string_view name = "PartMeta";
//       static constexpr auto fields = std::make_tuple(
//           json_field("url", &PartMeta::url),
//           json_field("sha256_expected", &PartMeta::sha256_expected),
//           json_field("bytes_written", &PartMeta::bytes_written));
//   };
//   auto meta = read_record<PartMeta>(bytes);   // messages with " at line L column C"
//   std::string text = write_record(meta);
//   auto args = value_from_json<std::string>(value);  // from a parsed value: messages without position
//
// The record must be default-constructible; reading starts from a value-initialised record.
// Field kinds: json_field (required), json_optional_field (a std::optional<T> member: null reads
// as none; absent from the object form reads as none, but present in the array form),
// json_defaulted_field (absent in either form keeps the member's default initialiser, so it may be
// left off at the end of the array form; refuses null unless the member is itself optional).
// Object form: keys matched exactly after their escapes are decoded; unknown keys are skipped with
// their values (the nesting limit still applies to them). Messages: "missing field `x`" (checked
// at the closing brace in declaration order), "duplicate field `x`", "invalid length N, expected
// struct X with K elements" ("1 element"), "trailing characters" (an element after the last
// field), "trailing comma", "invalid type: F, expected E", "invalid value: F, expected E"; a value
// that is neither object nor array expects "struct X".
//
// Value types with a codec: bool ("a boolean"), std::string ("a string"), the integer types
// ("u32", "i64", ...: range-checked, no fraction or exponent), double ("f64"; integers accepted),
// std::optional<T> (null is none), std::vector<T> ("a sequence"), std::map<std::string, T>
// ("a map"; a repeated key keeps the later value, as the release manifest's packs need),
// std::pair<A, B> (a two-element array, "a tuple of size 2"), JsonValue (anything), enumerations
// with a JsonEnumNames<E> table (written as strings; "unknown variant `x`, expected one of ..."),
// and other records. read_record<T> reads any of these as a whole document, not only records.
// Add a codec for another type by specialising JsonCodec<T>; see the implementation header.
#include "core/json.h"
#include "core/json_record_impl.h"
