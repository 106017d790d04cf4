// The fake service's authoring routes over real HTTP: the editable page and its refusals,
// and how proposals of page edits are answered for bases that are stale or not its own.
// These use a free port, never the build's origin.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "assistant.h"
#include "authoring.h"
#include "course_data.h"
#include "fake_service.h"
#include "http_client.h"

namespace TalvoE2e {
namespace {

using TalvoFake::AuthoringRoutes;
using TalvoFake::FakeService;
using Json = nlohmann::ordered_json;

class FakeAuthoring : public ::testing::Test {
 protected:
  // Members are built in declaration order. authoring_ takes assistant_ and courses_, so both must
  // be declared before it, as they are below.
  FakeAuthoring() : courses_(fake_, Courses()), assistant_(fake_), authoring_(fake_, assistant_, courses_) {
    token_ = Json::parse(fake_.IssueLogin())["access_token"];
  }

  // One course with one section and three pages: a plain text, an empty page, and one of 524289
  // bytes, which the tests expect refused as too large.
  static TalvoFake::CourseList Courses() {
    return {{"c1", "Algebra",
             {{"section", 0, "s1", "Unit 1",
               {{"p 1", "Intro", "Line one\nLine two"},
                {"empty", "Video", ""},
                {"big", "Big", std::string(524289, 'x')}}}}}};
  }

  // Each request is sent as JSON, with the bearer token unless signedIn is false.
  HttpReply Send(const std::string& method, const std::string& path, const std::optional<std::string>& body = {},
                 bool signedIn = true) {
    HttpRequest request{method, fake_.Origin() + path, {"Content-Type: application/json"}, body};
    if (signedIn) request.headers.push_back("Authorization: Bearer " + token_);
    return Http(request);
  }

  // Parsing without exceptions lets a body that is not JSON, or has no code, give "".
  static std::string Code(const HttpReply& reply) {
    const Json body = Json::parse(reply.body, nullptr, false);
    return body.is_object() && body.contains("code") ? body["code"].get<std::string>() : "";
  }

  // A page edit of "p 1" in course c1, with the given base and the new markdown.
  HttpReply ProposeEdit(const std::string& base, const std::string& markdown) {
    const Json proposal = {{"kind", "terminal_page_edit"},
                           {"focus", {{"kind", "course"}, {"target_id", "c1"}, {"path", {{"course_id", "c1"}, {"page_id", "p 1"}}}}},
                           {"language", "en"},
                           {"values", {{"base", base}, {"markdown", markdown}}}};
    return Send("POST", "/api/v1/actions", proposal.dump());
  }

  FakeService fake_{{}};
  TalvoFake::CourseRoutes courses_;
  TalvoFake::AssistantRoutes assistant_;
  AuthoringRoutes authoring_;
  std::string token_;
};

TEST_F(FakeAuthoring, EditablePagesAndTheirRefusals) {
  // The page id "p 1" goes into the path percent-encoded.
  const HttpReply page = Send("GET", "/api/v1/pages/p%201/editable");
  ASSERT_EQ(200, page.status) << page.body;
  const Json document = Json::parse(page.body)["document"];
  EXPECT_EQ("talvo-page-edit-markdown-v1", document["format"]);
  EXPECT_EQ("Line one\nLine two", document["markdown"]);
  EXPECT_EQ("Intro", document["title"]);
  EXPECT_EQ(AuthoringRoutes::Base("p 1", "Line one\nLine two"), document["base"]);
  // Every base is 108 characters long, so the 108 'b's below have a valid length but are not a
  // base the fake made.
  EXPECT_EQ(108u, document["base"].get<std::string>().size());
  EXPECT_NE(AuthoringRoutes::Base("p 1", "Line one"), AuthoringRoutes::Base("p 1", "Line one\nLine two"));

  EXPECT_EQ("page_edit_markdown_unsupported", Code(Send("GET", "/api/v1/pages/empty/editable")));
  EXPECT_EQ("page_edit_too_large", Code(Send("GET", "/api/v1/pages/big/editable")));
  EXPECT_EQ(404, Send("GET", "/api/v1/pages/nothing/editable").status);
  EXPECT_EQ(401, Send("GET", "/api/v1/pages/p%201/editable", {}, false).status);
}

TEST_F(FakeAuthoring, EditProposalsJudgeTheBase) {
  const std::string base = AuthoringRoutes::Base("p 1", "Line one\nLine two");
  // The CRLF input is stored with LF line ends and no final newline, so the diff shows just one
  // changed line.
  const HttpReply ready = ProposeEdit(base, "Line one\r\nLine 2\r\n");
  ASSERT_EQ(200, ready.status) << ready.body;
  const Json action = Json::parse(ready.body)["action"];
  EXPECT_EQ("ready_for_review", action["status"]);
  EXPECT_EQ("-Line two\n+Line 2", action["preview"]["terminal_page_edit"]["diff"]);
  // The action in the answer must equal the one the assistant routes stored under its id.
  EXPECT_EQ(action, assistant_.Action(action["id"]));

  const HttpReply foreign = ProposeEdit(std::string(108, 'b'), "x");
  EXPECT_EQ("page_edit_invalid_export", Json::parse(foreign.body)["action"]["reason"]);

  // Confirmed: the text changes, and the old base is stale from then on.
  const Json confirm = {{"proposal_hash", action["proposal_hash"]}, {"revision", action["revision"]}};
  const HttpReply done = Send("POST", "/api/v1/actions/" + action["id"].get<std::string>() + "/confirm", confirm.dump());
  EXPECT_EQ("executed", Json::parse(done.body)["action"]["status"]) << done.body;
  EXPECT_EQ("Line one\nLine 2", courses_.Courses()[0].entries[0].pages[0].text);
  // Once confirmed, the page text no longer matches the old base, so the same base is now answered
  // as unavailable.
  const HttpReply stale = ProposeEdit(base, "x");
  EXPECT_EQ(Json::parse(R"({"status":"unavailable","reason":"page_content_changed"})"),
            Json::parse(stale.body)["action"]);

  // A course_page proposal is a bad request here, while a body with no focus at all is refused as
  // invalid_focus.
  EXPECT_EQ("bad_request", Code(Send("POST", "/api/v1/actions", R"({"kind":"course_page","focus":)"
                                                                  R"({"path":{"page_id":"p 1"}},"values":{}})")));
  EXPECT_EQ("invalid_focus", Code(Send("POST", "/api/v1/actions", "{}")));
}

}  // namespace
}  // namespace TalvoE2e
