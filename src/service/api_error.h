#pragma once
// The one failure type of service work and of course-tree lookups. Raised, never returned;
// only the shell turns it into a message and an exit code.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "text/json.h"

namespace TalvoCli {

class ApiError : public std::runtime_error {
 public:
  /// `status` is the HTTP status of the failed answer, 0 for a local failure; `body` is the
  /// failed answer parsed, or what the course tree attaches ("no_such_path", "ambiguous").
  ApiError(std::string code, std::int32_t status, std::optional<Json> body)
      : std::runtime_error(code), Code(std::move(code)), Status(status), Body(std::move(body)) {}

  const std::string Code;
  const std::int32_t Status;
  const std::optional<Json> Body;
};

}  // namespace TalvoCli
