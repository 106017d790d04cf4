#pragma once
// Reading members of the service's answers. A member that is missing or JSON null takes its
// default; a member (or a document) of another JSON type than expected is a malformed
// answer, which ends the command as a failure other than a service error.
#include <string>
#include <string_view>

#include "text/json.h"

namespace TalvoCli::Answer {

/// Throws std::runtime_error naming what was malformed.
[[noreturn]] void Malformed(std::string_view what);

/// The member, or null when it is missing or JSON null. `object` must be an object.
const Json* Member(const Json& object, std::string_view name);

/// A string member; `fallback` when missing or null.
std::string Text(const Json& object, std::string_view name, std::string_view fallback = {});

/// An object member, or null when missing or null.
const Json* Object(const Json& object, std::string_view name);

/// An array member, or null when missing or null.
const Json* Array(const Json& object, std::string_view name);

/// The array, or an empty one for null; for walking optional arrays without a copy.
const Json& OrEmpty(const Json* array);

}  // namespace TalvoCli::Answer
