#pragma once
// A service client over a scripted transport and an in-memory login store, and the
// process-wide course context pointed at it, for tests of the course tree and its commands.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "course/places.h"
#include "service/api.h"
#include "shell/program.h"

namespace TalvoCli::Testing {

/// One request as the transport received it.
struct SentRequest {
  std::string method, url;
  std::optional<std::string> headers, body;

  /// The path after the origin.
  std::string Path() const { return url.substr(Api::Origin.size()); }
  /// The If-None-Match value sent, none when there was none.
  std::optional<std::string> Condition() const {
    static const std::string name = "If-None-Match: ";
    const auto at = headers ? headers->find(name) : std::string::npos;
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + name.size();
    return headers->substr(start, headers->find("\r\n", start) - start);
  }
};

/// Stubs answer in order, each once; a request that is not the next stub's fails the test
/// naming it. Every request is recorded.
class FakeTransport {
 public:
  struct Stub {
    std::string method, path;
    Win32::Response response;
    bool used = false;
  };

  void On(std::string method, std::string path, std::int32_t status, std::string body = {},
          std::optional<std::string> etag = {}) {
    stubs_.push_back({std::move(method), std::move(path),
                      Win32::Response{std::move(body), std::move(etag), status}});
  }
  /// A 200 JSON answer to GET of the path.
  void Get(std::string path, std::string body, std::optional<std::string> etag = {}) {
    On("GET", std::move(path), 200, std::move(body), std::move(etag));
  }

  std::optional<Win32::Response> Serve(std::string_view method, std::string_view url,
                                       const std::optional<std::string>& headers,
                                       const std::optional<std::string>& body) {
    requests.push_back({std::string(method), std::string(url), headers, body});
    for (Stub& stub : stubs_) {
      if (stub.used) continue;
      if (stub.method != method || std::string(Api::Origin) + stub.path != url) break;
      stub.used = true;
      return stub.response;
    }
    ADD_FAILURE() << "unexpected request " << method << " " << url;
    return std::nullopt;
  }

  void ExpectAllUsed() const {
    for (const Stub& stub : stubs_) {
      EXPECT_TRUE(stub.used) << "stub never used: " << stub.method << " " << stub.path;
    }
  }

  std::vector<SentRequest> requests;

 private:
  std::deque<Stub> stubs_;
};

inline constexpr const char* kTestLogin =
    R"({"access_token":"a1","refresh_token":"r1","session_id":"s1"})";

/// An Api signed in with kTestLogin over the transport.
inline std::unique_ptr<Api> SignedInApi(FakeTransport& transport) {
  Api::Ports ports;
  ports.Send = [&transport](std::string_view method, std::string_view url,
                            const std::optional<std::string>& headers,
                            const std::optional<std::string>& body) {
    return transport.Serve(method, url, headers, body);
  };
  ports.Load = [] { return std::optional<std::string>(kTestLogin); };
  ports.Save = [](const std::string&) { ADD_FAILURE() << "the login was saved"; };
  ports.Delete = [] { ADD_FAILURE() << "the login was deleted"; };
  ports.Coordinate = [](const std::function<void()>& operation) { operation(); };
  return std::make_unique<Api>(Api::Parse(std::string(kTestLogin)), std::move(ports));
}

/// Program::Service, Places and Here over a fake transport for the life of the object;
/// JSON output off. What was there before comes back afterwards.
class CourseContext {
 public:
  CourseContext() : api_(SignedInApi(transport)) {
    savedService_ = Program::Service;
    savedPlaces_ = Program::Places;
    savedHere_ = Program::Here;
    Program::Service = api_.get();
    Program::Places = nullptr;
    Program::ResetCourseContext();
    Program::JsonOut = false;
  }
  ~CourseContext() {
    delete Program::Places;
    Program::Places = savedPlaces_;
    Program::Here = savedHere_;
    Program::Service = savedService_;
    Program::JsonOut = false;
  }
  CourseContext(const CourseContext&) = delete;
  CourseContext& operator=(const CourseContext&) = delete;

  Places& places() { return *Program::Places; }

  FakeTransport transport;

 private:
  std::unique_ptr<Api> api_;
  Api* savedService_ = nullptr;
  TalvoCli::Places* savedPlaces_ = nullptr;
  Node* savedHere_ = nullptr;
};

}  // namespace TalvoCli::Testing
