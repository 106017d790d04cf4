#pragma once
// The command table shared by one-shot runs and the interactive session.
#include <span>
#include <string>
#include <string_view>

namespace TalvoCli::Commands {

/// A command's words after its name.
using Rest = std::span<const std::string>;

struct Row {
  std::string_view name;
  int (*run)(Rest rest, bool interactive);
};

/// The rows in table order.
std::span<const Row> Table();

/// The row named exactly `name`, none when the table does not know it.
const Row* Find(std::string_view name);

}  // namespace TalvoCli::Commands
