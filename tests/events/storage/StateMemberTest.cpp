// Reading one member of a body's "state" without building the document answers exactly what a full
// parse answers, for well-formed bodies and for every way a body can be refused.

#include "events/storage/StateMember.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/Json.hpp"

namespace vernalo::testing {
namespace {

// What the full parse answers: the string at state.<key>, none for anything else.
std::optional<std::string> throughTheDocument(std::string_view body, const char* key) {
  // A root that is not an object stops here, so in [{"state":{"sessionId":"S"}}] the state inside
  // the array is not looked for.
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto state = parsed->find("state");
  if (state == parsed->end() || !state->is_object()) return std::nullopt;
  auto member = state->find(key);
  // The type is asked before the text is read, so 7, null or an object under the key answers none,
  // just as a missing key does. An empty string passes and is returned as "", which is not the
  // same answer as none.
  if (member == state->end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

TEST(StateMember, AnswersAsTheFullParseDoes) {
  // The brackets balance, so the body built from this text is refused for its depth and not for
  // its syntax.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  struct Row {
    const char* what;
    std::string body;
    std::optional<std::string> expected;
  };
  // Two groups of rows guard against answering too early. Where a fault follows the state, "S" has
  // already been read when the body turns out to be refused, and the answer must still be none.
  // Where a name is given twice, the later value replaces the earlier one whole: after
  // {"sessionId":"A"} a second state {"id":"I"} leaves no session id, so "A" must be dropped and
  // not carried over.
  const Row rows[] = {
      {"a typical body",
       R"({"name":"e","parameters":[{"k":1}],"state":{"id":"I","sessionId":"S"}})", "S"},
      {"an empty id", R"({"state":{"sessionId":""}})", ""},
      {"escapes in the id", R"({"state":{"sessionId":"a\"b\u00e9\\"}})", "a\"b\u00e9\\"},
      {"no state", R"({"name":"e"})", std::nullopt},
      {"a state that is not an object", R"({"state":["sessionId","S"]})", std::nullopt},
      {"a state that is a string", R"({"state":"S"})", std::nullopt},
      {"an id that is not a string", R"({"state":{"sessionId":7}})", std::nullopt},
      {"an id that is an object", R"({"state":{"sessionId":{"v":"S"}}})", std::nullopt},
      {"the id deeper down only", R"({"state":{"x":{"sessionId":"S"},"a":[{"sessionId":"T"}]}})",
       std::nullopt},
      {"the id outside the state", R"({"sessionId":"S","state":{}})", std::nullopt},
      {"the id given twice: the last counts", R"({"state":{"sessionId":"A","sessionId":"B"}})",
       "B"},
      {"the id given twice, last not a string", R"({"state":{"sessionId":"A","sessionId":null}})",
       std::nullopt},
      {"the state given twice: the last counts whole",
       R"({"state":{"sessionId":"A"},"state":{"id":"I"}})", std::nullopt},
      {"the state given twice, both with an id",
       R"({"state":{"sessionId":"A"},"state":{"sessionId":"B"}})", "B"},
      {"a state later replaced by a number", R"({"state":{"sessionId":"A"},"state":1})",
       std::nullopt},
      {"a root that is an array", R"([{"state":{"sessionId":"S"}}])", std::nullopt},
      {"text after the document", R"({"state":{"sessionId":"S"}} x)", std::nullopt},
      {"a syntax error after the state", R"({"state":{"sessionId":"S"},"p":[1,}})", std::nullopt},
      {"invalid UTF-8 after the state", "{\"state\":{\"sessionId\":\"S\"},\"p\":\"\xff\"}",
       std::nullopt},
      {"nesting deeper than the limit after the state",
       R"({"state":{"sessionId":"S"},"p":)" + deep + "}", std::nullopt},
      {"an empty body", "", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The expected column is first held against the full parse, so a wrong row fails with its own
    // message and is not mistaken for a fault of the reader under test.
    EXPECT_EQ(throughTheDocument(row.body, "sessionId"), row.expected) << "the table itself";
    EXPECT_EQ(stateStringMember(row.body, "sessionId"), row.expected);
  }
  // Another member is read alike.
  EXPECT_EQ(stateStringMember(R"({"state":{"id":"I","sessionId":"S"}})", "id"), "I");
}

// Both members in one reading: each exactly as the full parse answers it, whatever the other does.
TEST(StateMember, TheSessionIdAndTheIdTogetherAnswerAsTheFullParseDoes) {
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // These bodies carry no expected answers, as the full parse supplies them in the loop below.
  // They mix the fates of the two members: with "id":7 beside "sessionId":"S" the id is none and
  // the session id is still "S", and with the id given as "A" and then "B" around the session id
  // the answers are "B" and "S".
  const std::string bodies[] = {
      R"({"name":"e","parameters":[{"k":1}],"state":{"id":"I","sessionId":"S"}})",
      R"({"state":{"sessionId":"S","id":"I"}})",
      R"({"state":{"id":""}})",
      R"({"state":{"sessionId":"S"}})",
      R"({"state":{"id":7,"sessionId":"S"}})",
      R"({"state":{"id":"I","sessionId":{"v":"S"}}})",
      R"({"state":{"id":"A","sessionId":"S","id":"B"}})",
      R"({"state":{"id":"A","id":null,"sessionId":"S"}})",
      R"({"state":{"id":"I"},"state":{"sessionId":"S"}})",
      R"({"state":{"id":"I","sessionId":"S"},"state":1})",
      R"({"state":{"x":{"id":"I"},"sessionId":"S"}})",
      R"({"id":"I","state":{"sessionId":"S"}})",
      R"({"state":["id","I"]})",
      R"([{"state":{"id":"I","sessionId":"S"}}])",
      R"({"state":{"id":"I","sessionId":"S"}} x)",
      "{\"state\":{\"id\":\"I\",\"sessionId\":\"S\"},\"p\":\"\xff\"}",
      R"({"state":{"id":"I","sessionId":"S"},"p":)" + deep + "}",
      "",
  };
  for (const std::string& body : bodies) {
    // The cut keeps the trace short, as the deeply nested body runs past 1200 characters. Shorter
    // bodies, the empty one included, are shown whole.
    SCOPED_TRACE(body.substr(0, 80));
    const StateSessionAndId both = stateSessionAndId(body);
    // Each member is compared with a full parse of its own, so a failure tells which of the two
    // went wrong.
    EXPECT_EQ(both.sessionId, throughTheDocument(body, "sessionId"));
    EXPECT_EQ(both.id, throughTheDocument(body, "id"));
  }
}

}  // namespace
}  // namespace vernalo::testing
