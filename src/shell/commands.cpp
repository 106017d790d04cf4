/*
 * Maps command names to handler functions in a fixed table, which Program::Command searches
 * linearly by exact name, passing on the words after the name and the interactive flag. The auth
 * sub-commands login, logout and status also appear as top-level rows, each bound to its name
 * through AuthForm.
 */
#include "shell/commands.h"

#include <array>

#include "course/authoring.h"
#include "course/navigation.h"
#include "course/places.h"
#include "service/auth.h"
#include "shell/config.h"
#include "shell/messages.h"
#include "shell/out.h"
#include "shell/program.h"

namespace TalvoCli::Commands {
namespace {

int Help(Rest, bool interactive) {
  Out::Line(Messages::T(interactive ? "help" : "usage"));
  return 0;
}

int Config(Rest rest, bool) { return Program::ConfigCommand(rest); }

int Auth(Rest rest, bool) {
  if (rest.empty()) return Program::Usage();
  return Program::Auth(rest.front(), rest.subspan(1));
}

// "login", "logout" and "status" alone are the sub-commands of auth.
template <const char* Name>
int AuthForm(Rest rest, bool) {
  return Program::Auth(Name, rest);
}

// Named arrays with static storage, so they can be template arguments of AuthForm; a string
// literal cannot be one.
constexpr char kLogin[] = "login", kLogout[] = "logout", kStatus[] = "status";

constexpr std::array kTable{
    Row{"cd", RunCd},                Row{"ls", RunLs},
    Row{"pwd", RunPwd},              Row{"tree", RunTree},
    Row{"cat", RunCat},              Row{"browse", RunBrowse},
    Row{"find", RunFind},            Row{"grep", RunGrep},
    Row{"edit", Program::Edit},       Row{"apply", Program::Apply},
    Row{"config", Config},           Row{"auth", Auth},
    Row{"login", AuthForm<kLogin>},   Row{"logout", AuthForm<kLogout>},
    Row{"status", AuthForm<kStatus>}, Row{"help", Help},
};

}  // namespace

std::span<const Row> Table() { return kTable; }

const Row* Find(std::string_view name) {
  for (const Row& row : kTable) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace TalvoCli::Commands

namespace TalvoCli::Program {

int Command(std::span<const std::string> words, bool interactive) {
  // Between commands nothing but the current place holds a node: the time to free what
  // replaced lists left behind in a long session.
  if (Places != nullptr) Places->Collect(Here);
  // words must not be empty: front() on an empty span is undefined.
  const std::string& name = words.front();
  const Commands::Row* row = Commands::Find(name);
  if (row == nullptr) {
    Out::Error(Messages::T("unknown_command", {name}));
    return 1;
  }
  // Handlers get only the words after the name, so "auth login x" reaches Auth with [login, x].
  return row->run(words.subspan(1), interactive);
}

}  // namespace TalvoCli::Program
