// A record made in this process carries what the strict reading of its body found when it was
// made, and the bundle takes that instead of reading the body a second time. These tests hold the
// two readings to the same answer, and show that only the very bytes read then are taken on trust.

#include "upload/BatchMessages.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "core/config/BatchingConfiguration.hpp"
#include "events/storage/StateMember.hpp"
#include "upload/UploadTestSupport.hpp"

namespace vernalo {
namespace {

using namespace std::string_literals;

constexpr std::string_view kMark = "\xEF\xBB\xBF";

const std::string kTypical =
    R"({"name":"purchase","parameters":[{"name":"value","value":{"value":59.97,"type":"DoubleValue"}},)"
    R"({"name":"items","value":{"type":"ListValue","value":[{"value":"SKU-1","type":"StringValue"}]}}],)"
    R"("state":{"id":"6F1C2A8E","sessionId":"S1","timestamp":1765700000123,"location":null,)"
    R"("battery":{"level":0.37,"state":"Charging"},"tags":[true,false,-0.0,1e-7,"caf\u00e9 \ud83d\ude00"]}})";

// Bodies a record can be made of, each of the shapes where the readings might part.
std::vector<std::string> trickyBodies() {
  const auto nested = [](int levels, char open, char close, std::string inner = "") {
    std::string text;
    for (int i = 0; i < levels; ++i) {
      text.push_back(open);
      if (open == '{' && i + 1 < levels) text.append(R"("k":)");
      if (open == '{' && i + 1 == levels) text.append(R"("k":1)");
    }
    text.append(inner);
    text.append(static_cast<std::size_t>(levels), close);
    return text;
  };
  return {
      kTypical,
      "{}",
      "[]",
      " \n\t{}\r\n ",
      R"([1,"a",null])",
      std::string(kMark) + "{}",
      std::string(kMark) + std::string(kMark) + "{}",
      std::string(kMark) + " " + std::string(kMark) + "{}",
      " " + std::string(kMark) + "{}",
      "{}" + std::string(kMark),
      std::string(kMark),
      std::string(kMark) + "1",
      R"({"a":1} x)",
      R"({"a":1}{})",
      R"({"a":1},)",
      "{\"a\":1}\0"s,
      "{}\x01",
      nested(512, '[', ']'),
      nested(513, '[', ']'),
      nested(512, '{', '}'),
      nested(513, '{', '}'),
      nested(511, '[', ']', "{}"),
      nested(512, '[', ']', "{}"),
      "{\"a\":\"\xff\"}",
      "{\"\xc3\":1}",
      "{\"a\":\"\xc0\xaf\"}",
      "{\"a\":\"\xed\xa0\x80\"}",
      "{\"a\":\"\xf4\x90\x80\x80\"}",
      "{\"a\":\"\xe2\x82\"}",
      R"({"a":"\ud800"})",
      R"({"a":"\ud83d\ude00"})",
      "{\"a\":\"tab\there\"}",
      "1",
      "-0.5",
      R"("text")",
      "null",
      "true",
      "",
      " ",
      std::string(kMark) + " ",
      "{",
      "]",
      R"({"a":NaN})",
      R"({'a':1})",
      R"({"a":1,})",
      R"({"a":01})",
      R"({"a":1e999})",
      R"({"a":-})",
      R"({"a":1} /* note */)",
      R"(// note
{})",
      R"({"a":1,"a":2})",
  };
}

// The answer of the reading when the record is made, for a body within the parse limit: exactly
// the bundle's own check, body by body, and through a record made of it.
TEST(BatchMessagesTest, TheReadingWhenARecordIsMadeAnswersAsTheBundlesCheck) {
  std::vector<std::string> bodies = trickyBodies();
  // And every copy of a typical body with one byte changed or taken out: mostly refused, some not
  // (a digit for a digit, a blank for a blank, a letter inside a string).
  for (std::size_t at = 0; at < kTypical.size(); ++at) {
    for (const char replacement : {'"', '}', ']', ' ', '0', 'x', '\\', '\xff', '\x80', ','}) {
      std::string changed = kTypical;
      changed[at] = replacement;
      bodies.push_back(std::move(changed));
    }
    bodies.push_back(std::string(kTypical).erase(at, 1));
  }
  int carriable = 0;
  for (const std::string& body : bodies) {
    SCOPED_TRACE(::testing::PrintToString(body.substr(0, 120)));
    const bool bundleCheck = BatchMessages::isCarriable(body);
    EXPECT_EQ(stateSessionAndId(body).carriable, bundleCheck);
    const BatchableEvent event = EventConverter::createBatchableEvent(
        APIEndpoint::Event(), body, std::nullopt, kDefaultMaxEventAge);
    EXPECT_EQ(event.payloadCheck.vouchesFor(event.payload), bundleCheck);
    carriable += bundleCheck ? 1 : 0;
    // The message is the same either way: the bundle's answer with its check run again.
    BatchableEvent unchecked = event;
    unchecked.payloadCheck = PayloadCheck();
    EXPECT_EQ(BatchMessages::encodeMessage(event), BatchMessages::encodeMessage(unchecked));
  }
  // The table has both answers in numbers.
  EXPECT_GT(carriable, 200);
  EXPECT_GT(static_cast<int>(bodies.size()) - carriable, 2000);
}

// A second byte order mark would reach the envelope: the body after the first is what is carried.
TEST(BatchMessagesTest, OneByteOrderMarkIsPassedOverAndASecondIsNotCarried) {
  const auto carried =
      BatchMessages::encodeMessage(BatchMessage{"event", "R", "T", "\xEF\xBB\xBF{}"});
  ASSERT_TRUE(carried.has_value());
  EXPECT_EQ(*carried, R"({"type":"event","requestId":"R","timestamp":"T","payload":{}})");
  const auto refused =
      BatchMessages::encodeMessage(BatchMessage{"event", "R", "T", "\xEF\xBB\xBF\xEF\xBB\xBF{}"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "payload is not JSON");
}

// The check vouches for the bytes it was made from and nothing else: not for a payload changed
// afterwards, and never for a record read from its file form, whose bytes are checked again.
TEST(BatchMessagesTest, OnlyTheBytesReadWhenTheRecordWasMadeAreTakenOnTrust) {
  const std::string body = R"({"name":"e","state":{"sessionId":"S1"}})";
  BatchableEvent made =
      EventConverter::createBatchableEvent(APIEndpoint::Event(), body, "lane", kDefaultMaxEventAge);
  EXPECT_TRUE(made.payloadCheck.vouchesFor(made.payload));

  BatchableEvent changed = made;
  changed.payload.back() = ' ';
  EXPECT_FALSE(changed.payloadCheck.vouchesFor(changed.payload));
  EXPECT_FALSE(BatchMessages::encodeMessage(changed).has_value());

  const auto bytes = made.encode();
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->find("Check"), std::string::npos) << "nothing of the check is written";
  const auto read = BatchableEvent::decode(*bytes);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, made) << "the check is not part of the record's value";
  EXPECT_FALSE(read->payloadCheck.vouchesFor(read->payload));
  EXPECT_EQ(BatchMessages::encodeMessage(*read), BatchMessages::encodeMessage(made));
}

class BatchMessagesStoreTest : public testing::UploadTest {
 protected:
  // `body` stored as the event road stores it (the group commit, which keeps what it wrote).
  BatchableEvent storedLater(const std::string& body) {
    BatchableEvent event = EventConverter::createBatchableEvent(APIEndpoint::Event(), body,
                                                                lane().id(), kDefaultMaxEventAge);
    std::promise<bool> acknowledged;
    storage.storeLater(event, [&acknowledged](BatchEventStorage::Stored outcome) {
      acknowledged.set_value(outcome.has_value());
    });
    EXPECT_TRUE(acknowledged.get_future().get());
    return event;
  }

  std::filesystem::path fileOf(const BatchableEvent& event) const {
    return platform::Sandbox::caches() / BatchStorageConfiguration{}.storageDirectoryName /
           (event.id.uuidString() + ".bevent");
  }
};

// A record stored by the event road and read back from an unchanged file is carried; the same
// record whose file was changed after it was written (its body no longer JSON, the length
// unchanged) is read from the file and checked, and refused before the send.
TEST_F(BatchMessagesStoreTest, ARecordChangedOnDiskAfterItWasWrittenIsCheckedAgain) {
  struct Row {
    const char* what;
    bool changeTheFile;
  };
  for (const Row& row : {Row{"as written", false}, Row{"changed on disk", true}}) {
    SCOPED_TRACE(row.what);
    collector.clearRequests();
    const BatchableEvent event = storedLater(R"({"name":"e","state":{"sessionId":"S1"}})");
    ASSERT_TRUE(event.payloadCheck.vouchesFor(event.payload));
    if (row.changeTheFile) {
      BatchableEvent onDisk = event;
      onDisk.payload.back() = ' ';
      std::ofstream(fileOf(event), std::ios::binary | std::ios::trunc) << *onDisk.encode();
    }
    const auto selected = storage.getEventsForBatch(lane().id(), 10, 0, {});
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].payload.back(), row.changeTheFile ? ' ' : '}');
    EXPECT_EQ(selected[0].payloadCheck.vouchesFor(selected[0].payload), !row.changeTheFile);

    testing::OutcomeProbe probe;
    sender().send(selected, probe.done());
    if (row.changeTheFile) {
      EXPECT_EQ(probe.wait(), VernaloEventBatchOutcome::refused(1));
      EXPECT_EQ(collector.requestCount(), 0u);
      EXPECT_EQ(log.count("cannot be carried in a bundle"), 1);
    } else {
      EXPECT_EQ(probe.wait(), VernaloEventBatchOutcome::delivered(1));
      EXPECT_EQ(collector.requestCount(), 1u);
    }
    EXPECT_EQ(queueCount(), 0);
  }
}

}  // namespace
}  // namespace vernalo
