// Texts waiting in memory held as their differences from a shared reference: given back exactly,
// small when alike, never larger than as they stand by more than a step's head when unlike.

#include "core/memory/PackedText.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vernalo::testing {
namespace {

// A body as an event's: the same keys and snapshot, an id, a time and a value of its own.
std::string body(int n, const std::string& name = "purchase") {
  char id[40];
  std::snprintf(id, sizeof id, "%08X-1E2D-4C3B-9A8F-%012d", n * 7919, n);
  return R"({"name":")" + name +
         R"(","parameters":[{"name":"transaction_id","value":{"value":"vbseq-)" +
         std::to_string(1000000 + n) +
         R"(","type":"StringValue"}},{"name":"value","value":{"value":)" + std::to_string(n % 97) +
         R"(.5,"type":"DoubleValue"}}],"state":{"id":")" + id +
         R"(","sessionId":"ses-1","timestamp":)" + std::to_string(1797475835794 + n * 13) +
         R"(,"state":"Foreground","connection":{"isConnected":true,"type":"WiFi"},)"
         R"("battery":{"level":-1.0,"state":"Unknown"},"preferences":{"adsEnabled":true}}})";
}

std::string noise(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string text(length, '\0');
  for (char& c : text) c = static_cast<char>(random() & 0xff);
  return text;
}

TEST(PackedText, EveryTextComesBackExactlyWhateverItIsPackedAgainst) {
  struct Case {
    const char* what;
    std::vector<std::string> texts;  // packed in order by one packer
  };
  std::string edited = body(1);
  edited.insert(40, "inserted here, of a length of its own");
  edited.erase(200, 17);
  const std::vector<Case> cases = {
      {"empty and short", {"", "a", "1234567", "12345678", "123456789"}},
      {"a burst of alike bodies", {body(1), body(2), body(3), body(40), body(9999)}},
      {"insertions and deletions", {body(1), edited, body(1).substr(30), body(1) + body(2)}},
      {"more kinds than references",
       {body(1, "a"), noise(900, 1), body(2, std::string(300, 'b')), noise(900, 2), noise(900, 3),
        noise(900, 4), body(3, "a"), body(4, std::string(300, 'b'))}},
      {"repeats within the text",
       {std::string(5000, 'x'), std::string(4999, 'x') + "y", std::string(70, 'x')}},
      {"binary bytes and zeros",
       {noise(3000, 5), noise(3000, 5) + std::string(20, '\0'), std::string(64, '\0')}},
      {"past the longest packed",
       {std::string(TextPacker::kMaxPackedBytes + 1, 'z'),
        std::string(TextPacker::kMaxPackedBytes + 1, 'z')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TextPacker packer;
    std::vector<PackedText> packed;
    for (const auto& text : c.texts) packed.push_back(packer.pack(text));
    packer.forgetReferences();  // the packed texts keep what they share
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      EXPECT_EQ(packed[i].unpack(), c.texts[i]) << "text " << i;
    }
  }
  EXPECT_EQ(PackedText(std::string("as it stands")).unpack(), "as it stands");
  EXPECT_EQ(PackedText().unpack(), "");
}

TEST(PackedText, ABurstOfAlikeBodiesWaitsAsAFewDozenBytesEach) {
  TextPacker packer;
  const PackedText first = packer.pack(body(0));
  EXPECT_TRUE(first.packed()) << "the first becomes the reference, held as one step";
  EXPECT_LE(first.ownBytes(), 15u);
  std::size_t bytes = 0;
  constexpr int kBodies = 1000;
  for (int n = 1; n <= kBodies; ++n) {
    const PackedText packed = packer.pack(body(n));
    ASSERT_TRUE(packed.packed());
    bytes += packed.ownBytes();
  }
  // About 30 bytes of its own apart from the reference, and the heads of the steps between them.
  EXPECT_LT(bytes / kBodies, 64u) << "mean own bytes of a " << body(500).size() << "-byte body";
}

TEST(PackedText, AnUnlikeTextIsHeldAtItsOwnSizeAndBecomesTheNextReference) {
  TextPacker packer;
  (void)packer.pack(body(1));
  const std::string unlike = noise(1500, 9);
  const PackedText held = packer.pack(unlike);
  EXPECT_LE(held.ownBytes(), 15u) << "it is the new reference, not a copy beside one";
  EXPECT_EQ(held.unpack(), unlike);
  // Texts like it now pack against it, and the earlier kind still packs against its own.
  std::string alike = unlike;
  alike[700] = static_cast<char>(alike[700] ^ 1);
  EXPECT_LT(packer.pack(alike).ownBytes(), 64u);
  EXPECT_LT(packer.pack(body(2)).ownBytes(), body(2).size() / 4);
  // Past the longest packed: as it stands.
  const std::string longest(TextPacker::kMaxPackedBytes + 1, 'q');
  EXPECT_FALSE(packer.pack(longest).packed());
}

}  // namespace
}  // namespace vernalo::testing
