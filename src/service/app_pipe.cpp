#include "service/app_pipe.h"

namespace TalvoCli::AppPipe {

// Until the channel lands, no application is ever found: sign-in goes through the browser.
bool Running() noexcept { return false; }

std::optional<std::string> Request(std::string_view, std::int32_t) noexcept { return std::nullopt; }

}  // namespace TalvoCli::AppPipe
