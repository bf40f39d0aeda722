// The strict reader against the plain parser: whatever it accepts, the plain parser reads to
// the same value, the tree it gives reads back the same after writing, and the record reader
// never fails on anything but its own errors.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quenmar/security/strict_json.hpp"

using namespace quenmar::security;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void read_records(const JsonNode& node) {
  static constexpr JsonField kFields[] = {
      {"a"}, {"b", false}, {"c", false, JsonKind::U32}, {"d", false, JsonKind::TextOrNull}};
  static constexpr JsonRecordShape kShape{"struct Fuzz", kFields, UnknownFields::Ignore, true, 1};
  if (auto record = JsonRecord::open(node, kShape)) {
    (void)record->integer<unsigned __int128>(0);
    (void)record->integer<std::int32_t>(0);
    (void)record->optional_text(1);
    (void)record->boolean(1);
    (void)record->text(3);
  } else {
    check(record.error().kind == JsonErrorKind::Record);
  }
  for (const auto& item : node.items) read_records(item);
  for (const auto& member : node.members) read_records(member.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  StrictJsonOptions options;
  options.max_depth = 32;
  auto node = parse_json_node(bytes, options);
  if (!node) {
    check(node.error().offset <= bytes.size());
    (void)text_position(bytes, node.error().offset);
    return 0;
  }
  read_records(*node);
  auto value = parse_strict_json(bytes, options);
  check(value.has_value());
  // What the strict reader takes, the plain one takes too, with the same meaning.
  auto plain = JsonValue::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  check(!plain.is_discarded());
  check(plain == *value);
  const std::string written = value->dump();
  auto again = parse_strict_json(written, options);
  check(again.has_value() && *again == *value);
  check(json_node_from(*value).kind == node->kind);
  return 0;
}
