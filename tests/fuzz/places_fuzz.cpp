// The course-tree loader and the walks of `tree` and `-o json tree` against a scripted
// service, with and without ETags. However the service describes its courses (a course
// listing itself, an ancestor or another course twice, odd depths, malformed answers), a
// walk asks for each course at most once and its output stays valid UTF-8.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "course/places.h"
#include "fuzz_check.h"
#include "service/api.h"
#include "service/api_error.h"
#include "shell/out.h"
#include "shell/program.h"
#include "text/json.h"
#include "text/utf.h"

namespace {

using namespace TalvoCli;

const std::vector<std::string> kCourses = {"c1", "c2", "c3", "c4"};
const std::vector<std::string> kIds = {"c1", "c2", "c3", "e1", "e2", "p1", ""};
const std::vector<std::string> kKinds = {"section", "activity", "course", "loose", "evaluation",
                                          "page", "root", "courses", ""};
const std::vector<std::string> kTitles = {
    "", "Intro", "intro", "..", ".", "a/b", "\u00DCn\u00EF", "\u001B[31m", "\"q\"",
    "a title long enough to be clipped somewhere"};
const std::vector<std::string> kPaths = {"/courses/c1", "/courses/c2", "/courses/c3", "/",
                                         "/courses", "c1", "..", "/courses/c1/e1"};

// One service answer for a path: status, body and (when ETags are on) the tag.
struct Answer {
  std::int32_t status = 200;
  std::string body;
  bool responds = true;
};

// The service the input describes. Every answer stays the same for the whole input, so a
// conditional request with the tag it gave is answered 304.
struct Script {
  bool etags = false;
  std::map<std::string, Answer> answers;  // by path after the origin
  std::map<std::string, int> requests;    // by path, since the last Reset
  int total = 0;

  void Reset() {
    requests.clear();
    total = 0;
  }

  std::optional<Win32::Response> Serve(std::string_view url, const std::optional<std::string>& headers) {
    const std::string path(url.substr(Api::Origin.size()));
    ++requests[path];
    ++total;
    // A runaway walk is stopped here, with the property it broke.
    FUZZ_CHECK(total <= 1000);
    const auto it = answers.find(path);
    if (it == answers.end()) return Win32::Response{"{\"code\":\"not_available\"}", {}, 404};
    const Answer& answer = it->second;
    if (!answer.responds) return std::nullopt;
    const std::string tag = "\"v-" + path + "\"";
    Win32::Response response{answer.body, etags ? std::optional(tag) : std::nullopt, answer.status};
    if (etags && headers && headers->find("If-None-Match: " + tag + "\r\n") != std::string::npos) {
      response.Status = 304;
      response.Body = "";
    }
    return response;
  }
};

Script* script = nullptr;

std::string Pick(FuzzedDataProvider& in, const std::vector<std::string>& from) {
  return from[in.ConsumeIntegralInRange<std::size_t>(0, from.size() - 1)];
}

Json Depth(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: return Json(nullptr);
    case 1: return Json(-1);
    case 2: return Json(std::int64_t{1} << 40);
    case 3: return Json("1");
    case 4: return Json(1.5);
    default: return Json(in.ConsumeIntegralInRange(0, 4));
  }
}

Json Entries(FuzzedDataProvider& in) {
  Json entries = Json::array();
  for (int n = in.ConsumeIntegralInRange(0, 8); n > 0; --n) {
    Json entry = Json::object();
    if (const std::string kind = Pick(in, kKinds); !kind.empty()) entry["kind"] = kind;
    if (const std::string id = Pick(in, kIds); !id.empty()) entry["id"] = id;
    entry["title"] = Pick(in, kTitles);
    if (Json depth = Depth(in); !depth.is_null()) entry["depth"] = std::move(depth);
    if (in.ConsumeBool()) {
      Json pages = Json::array();
      for (int p = in.ConsumeIntegralInRange(0, 3); p > 0; --p) {
        pages.push_back(Json{{"id", Pick(in, kIds)}, {"title", Pick(in, kTitles)}});
      }
      entry["pages"] = std::move(pages);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Mostly well-formed answers built from the input; now and then raw bytes or a failure.
Answer MakeAnswer(FuzzedDataProvider& in, const Json& wellFormed) {
  Answer answer;
  switch (in.ConsumeIntegralInRange(0, 15)) {
    case 0: answer.body = in.ConsumeRandomLengthString(256); break;
    case 1: answer.status = 404; break;
    case 2: answer.status = 500; answer.body = "{\"code\":\"unavailable\"}"; break;
    case 3: answer.status = 304; break;
    case 4: answer.responds = false; break;
    default: answer.body = JsonText::WriteEscaped(wellFormed);
  }
  return answer;
}

class Capture final : public Out::Sink {
 public:
  void Write(Platform::Stream, std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

// As in the session: there, cd does not save the place.
void Run(const std::vector<std::string>& words) {
  try {
    Program::Command(words, true);
  } catch (const ApiError& error) {
    Program::Fail(error);
  } catch (const std::runtime_error& error) {
    Out::Error(error.what());
  }
}

std::size_t Segments(std::string_view path) {
  std::size_t n = 1;
  for (const char c : path) n += c == '/';
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  script = new Script();
  Api::Ports ports;
  ports.Send = [](std::string_view, std::string_view url, const std::optional<std::string>& headers,
                  const std::optional<std::string>&) { return script->Serve(url, headers); };
  ports.Load = [] { return std::optional<std::string>(R"({"access_token":"a1","refresh_token":"r1"})"); };
  ports.Save = [](const std::string&) { FUZZ_CHECK(!"the login is never saved here"); };
  ports.Delete = [] { FUZZ_CHECK(!"the login is never deleted here"); };
  ports.Coordinate = [](const std::function<void()>& operation) { operation(); };
  Program::Service = new Api(Api::Parse(ports.Load()), std::move(ports));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  *script = Script();
  script->etags = in.ConsumeBool();

  // The commands first: what is left after the answers would often be nothing.
  struct Step {
    std::string path;
    bool json;
  };
  std::vector<Step> steps;
  for (int n = in.ConsumeIntegralInRange(1, 4); n > 0; --n) {
    // Typed in the session, so already valid UTF-8.
    std::string path =
        in.ConsumeBool() ? Pick(in, kPaths) : Utf::Sanitize(in.ConsumeRandomLengthString(32));
    steps.push_back({std::move(path), in.ConsumeBool()});
  }

  Json courses = Json::array();
  for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) {
    courses.push_back(Json{{"id", Pick(in, kCourses)}, {"title", Pick(in, kTitles)}});
  }
  script->answers["/api/v1/tree"] = MakeAnswer(in, Json{{"courses", courses}});
  for (const std::string& id : kCourses) {
    script->answers["/api/v1/tree?course=" + id] = MakeAnswer(in, Json{{"entries", Entries(in)}});
  }

  Program::ResetCourseContext();
  Capture capture;
  Out::Sink* previous = Out::SetSink(&capture);
  for (const Step& step : steps) {
    // Going somewhere costs at most one request per segment of the path.
    script->Reset();
    Run({"cd", step.path});
    FUZZ_CHECK(static_cast<std::size_t>(script->total) <= Segments(step.path));

    // The walk from there asks for the course list and each course at most once.
    Program::JsonOut = step.json;
    script->Reset();
    Run({"tree"});
    for (const auto& [path, count] : script->requests) FUZZ_CHECK(count == 1);
    Program::JsonOut = false;
  }
  Out::SetSink(previous);
  FUZZ_CHECK(Utf::IsValid(capture.text));
  return 0;
}
