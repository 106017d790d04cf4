// Starts as the program does (the one service client, its login read from the store as at
// start-up) and makes one call of it, for the end-to-end driver:
//   get <path> [<if-none-match>]   the answer as one JSON line, "null" for 304
//   post <path> [<json>]           the answer as one JSON line
//   replace <login text>           "yes" or "no"
//   logout                         "yes" or "no"
//   save <text>                    puts the text in the store as the login: "saved"
//   load                           "none" or "login <text>"
//   delete                         "deleted" or "absent"
// A service error is reported as the program reports it: its message on standard error and
// its exit code (4 or 1). A wrong sub-command gives 2.
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "service/api.h"
#include "service/api_error.h"
#include "service/keyring.h"
#include "shell/out.h"
#include "shell/program.h"

#include "probe.h"

namespace {

using namespace TalvoCli;

int Call(const std::vector<std::string>& args) {
  const std::string command = args.empty() ? "" : args[0];
  const auto arg = [&](std::size_t i) -> std::optional<std::string> {
    return i < args.size() ? std::optional(args[i]) : std::nullopt;
  };
  if (command == "save") {
    Keyring::Save(arg(1).value_or(""));
    Out::Line("saved");
    return 0;
  }
  if (command == "load") {
    const auto login = Keyring::Load();
    Out::Line(login ? "login " + *login : "none");
    return 0;
  }
  if (command == "delete") {
    Out::Line(Keyring::CredDelete(Keyring::Target, Keyring::GenericType, 0) ? "deleted" : "absent");
    return 0;
  }

  Program::MakeService();
  Api& api = *Program::Service;
  if (command == "get" && arg(1)) {
    std::optional<std::string> etag;
    Program::PrintJson(api.Send("GET", *arg(1), std::nullopt, arg(2), etag));
    return 0;
  }
  if (command == "post" && arg(1)) {
    std::optional<Json> body;
    if (arg(2)) {
      body = Api::Parse(arg(2));
      if (!body) {
        Out::Error("the body is not JSON");
        return 2;
      }
    }
    Program::PrintJson(api.Post(*arg(1), body));
    return 0;
  }
  if (command == "replace" && arg(1)) {
    Out::Line(api.ReplaceLogin(*arg(1)) ? "yes" : "no");
    return 0;
  }
  if (command == "logout") {
    Out::Line(api.Logout() ? "yes" : "no");
    return 0;
  }
  Out::Error("usage: talvo_api_probe get|post|replace|logout|save|load|delete ...");
  return 2;
}

int Main(const std::vector<std::string>& args) {
  int code = 1;
  try {
    code = Call(args);
  } catch (const ApiError& error) {
    code = Program::Fail(error);
  } catch (const std::exception& error) {
    Out::Error(std::string("talvo_api_probe: ") + error.what());
  }
  Out::Flush();
  return code;
}

}  // namespace

TALVO_PROBE_MAIN(Main)
