#pragma once
// Declared records: a record type is declared once with its fields, and its reader (object form
// and array form) and its writer (fields in declaration order, compact) follow from that.
//
//   struct PartMeta { std::string url; std::string sha256_expected; std::uint64_t bytes_written; };
//   template <> struct brellwyn::core::JsonRecord<PartMeta> {
//       static constexpr std::string_view name = "PartMeta";
//       static constexpr auto fields = std::make_tuple(
//           json_field("url", &PartMeta::url),
//           json_field("sha256_expected", &PartMeta::sha256_expected),
//           json_field("bytes_written", &PartMeta::bytes_written));
//   };
//   auto meta = read_record<PartMeta>(bytes);   // messages with " at line L column C"
//   std::string text = write_record(meta);
//
// Field kinds: json_field (required), json_optional_field (a std::optional<T> member: null reads
// as none; absent from the object form reads as none, but present in the array form),
// json_defaulted_field (absent in either form gives the default, so it may be left off at the end
// of the array form; refuses null unless the member is itself optional).
// Messages: "missing field `x`", "duplicate field `x`", "invalid length N, expected struct X with K
// elements" ("1 element"), "trailing characters", "trailing comma", "invalid type: F, expected E",
// "invalid value: F, expected E"; record type mismatch expects "struct X".
//
// Value types with a codec: bool, std::string, the integer types (range-checked, no fraction or
// exponent), double, std::optional<T>, std::vector<T>, std::map<std::string, T> (a JSON object),
// JsonValue (anything), and other records. Add a codec for your own type (an enum written as a
// string, a pair written as an array) by specialising JsonCodec<T>; see the implementation header.
#include "core/json.h"
#include "core/json_record_impl.h"
