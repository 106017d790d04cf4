/*
 * Reads typed members of service answers. Member looks a name up and treats missing and JSON null
 * alike. Typed adds a type test through a pointer to a Json predicate and reports a mismatch
 * through Malformed. Text, Object and Array each pass one predicate. OrEmpty lends a shared empty
 * array.
 */
#include "service/answer.h"

#include <stdexcept>

namespace TalvoCli::Answer {
namespace {

const Json* Typed(const Json& object, std::string_view name, bool (Json::*is)() const noexcept,
                  const char* type) {
  const Json* member = Member(object, name);
  // A missing member passes as null, but a present one of the wrong type throws.
  if (member != nullptr && !(member->*is)()) {
    Malformed("\"" + std::string(name) + "\" is not " + type);
  }
  return member;
}

}  // namespace

void Malformed(std::string_view what) {
  throw std::runtime_error("the service sent a malformed answer: " + std::string(what));
}

const Json* Member(const Json& object, std::string_view name) {
  if (!object.is_object()) {
    Malformed("an object was expected where \"" + std::string(name) + "\" is read");
  }
  const auto it = object.find(name);
  // {"a":null} and {} both give null for "a".
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string Text(const Json& object, std::string_view name, std::string_view fallback) {
  const Json* member = Typed(object, name, &Json::is_string, "a text");
  return member == nullptr ? std::string(fallback) : member->get<std::string>();
}

const Json* Object(const Json& object, std::string_view name) {
  return Typed(object, name, &Json::is_object, "an object");
}

const Json* Array(const Json& object, std::string_view name) {
  return Typed(object, name, &Json::is_array, "an array");
}

const Json& OrEmpty(const Json* array) {
  // The array is allocated once and never freed, so references stay valid even during static
  // destruction.
  static const Json* const empty = new Json(Json::array());
  return array != nullptr ? *array : *empty;
}

}  // namespace TalvoCli::Answer
