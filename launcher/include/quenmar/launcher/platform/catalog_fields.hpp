// Field readers for the catalogues compiled into the launcher (components and mods). Each
// reader throws `Unreadable` with a Spanish text naming the place and the key; the catalogue's
// validation turns it into its refusal message.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quenmar/security/strict_json.hpp"

namespace quenmar::launcher::platform::catalog_fields {

using security::JsonValue;

// The text does not hold a catalogue of the right shape.
struct Unreadable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline const JsonValue& object_at(const JsonValue& value, std::string_view where) {
  if (!value.is_object()) throw Unreadable(fmt::format("{}: se esperaba un objeto", where));
  return value;
}

// Refuses any key the record does not define.
inline void only_keys(const JsonValue& object, std::initializer_list<std::string_view> keys, std::string_view where) {
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (std::string_view k : keys) known = known || k == key;
    if (!known) throw Unreadable(fmt::format("{}: clave desconocida \"{}\"", where, key));
  }
}

inline const JsonValue* optional_field(const JsonValue& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

inline const JsonValue& field(const JsonValue& object, std::string_view key, std::string_view where) {
  const JsonValue* value = optional_field(object, key);
  if (value == nullptr) throw Unreadable(fmt::format("{}: falta la clave \"{}\"", where, key));
  return *value;
}

inline std::string text_of(const JsonValue& value, std::string_view key, std::string_view where) {
  if (!value.is_string()) throw Unreadable(fmt::format("{}: \"{}\" debe ser un texto", where, key));
  return value.get<std::string>();
}

inline std::string text_field(const JsonValue& object, std::string_view key, std::string_view where) {
  return text_of(field(object, key, where), key, where);
}

inline bool bool_of(const JsonValue& value, std::string_view key, std::string_view where) {
  if (!value.is_boolean()) throw Unreadable(fmt::format("{}: \"{}\" debe ser booleano", where, key));
  return value.get<bool>();
}

inline bool bool_field(const JsonValue& object, std::string_view key, std::string_view where) {
  return bool_of(field(object, key, where), key, where);
}

// Non-negative integers without fraction or exponent, within `max`.
inline std::uint64_t unsigned_field(const JsonValue& object, std::string_view key, std::uint64_t max,
                                    std::string_view where) {
  const JsonValue& value = field(object, key, where);
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) {
    throw Unreadable(fmt::format("{}: \"{}\" debe ser un entero sin signo", where, key));
  }
  return value.get<std::uint64_t>();
}

inline const JsonValue& array_of(const JsonValue& value, std::string_view key, std::string_view where) {
  if (!value.is_array()) throw Unreadable(fmt::format("{}: \"{}\" debe ser una lista", where, key));
  return value;
}

inline const JsonValue& array_field(const JsonValue& object, std::string_view key, std::string_view where) {
  return array_of(field(object, key, where), key, where);
}

// Unicode code points of a valid UTF-8 text.
inline std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// A catalogue id: 1 to 32 of a-z, 0-9 and '-'.
inline bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 32) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace quenmar::launcher::platform::catalog_fields
