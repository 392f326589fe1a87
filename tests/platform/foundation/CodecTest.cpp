// Base64, SHA-256 and UUID text forms.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/foundation/Base64.hpp"
#include "platform/foundation/Sha256.hpp"
#include "platform/foundation/Uuid.hpp"

namespace vernalo::platform {
namespace {

// The rows cover the three ways a length can leave a remainder modulo 3: "f" leaves one byte and
// takes two pad characters, "fo" leaves two and takes one, "foo" leaves none. The empty row shows
// that decoding no text yields a value, not an error.
TEST(Base64Test, EncodesRfc4648Vectors) {
  const std::pair<const char*, const char*> table[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : table) {
    EXPECT_EQ(Base64::encode(std::string_view(plain)), encoded) << plain;
    auto decoded = Base64::decodeToString(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded;
    EXPECT_EQ(*decoded, plain);
  }
}

TEST(Base64Test, RoundTripsEveryByteValue) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  // The lengths taken are 0, 37, 74 and so on up to 222. Since 37 leaves 1 modulo 3, successive
  // lengths rotate through the three padding cases.
  for (std::size_t n = 0; n <= bytes.size(); n += 37) {
    std::span<const std::uint8_t> part(bytes.data(), n);
    const std::string text = Base64::encode(part);
    auto decoded = Base64::decode(text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, std::vector<std::uint8_t>(part.begin(), part.end()));
    auto asText = Base64::decodeToString(text);
    ASSERT_TRUE(asText.has_value());
    // Built from iterators because the part begins with a zero byte, where construction from a C
    // string would stop.
    EXPECT_EQ(*asText, std::string(part.begin(), part.end()));
  }
}

// The rows also pin which error wins. Length is judged first, so "Zm9v\n" with its five characters
// is an invalidLength despite the newline. For unused bits, "Zh==" fails because 'h' is 33, binary
// 100001, and its low four bits belong to no byte, whereas 'g' is 32 and leaves them zero. In
// "Zm9=" the '9' is 61, which leaves its low two bits at 01.
TEST(Base64Test, StrictDecoderRefusesMalformedText) {
  const std::pair<const char*, Base64Error> table[] = {
      {"Zg", Base64Error::invalidLength},  // padding missing
      {"Zm9vY", Base64Error::invalidLength},
      {"Zm9v\n", Base64Error::invalidLength},
      {"Zm 9", Base64Error::invalidCharacter},  // whitespace
      {"Zm9\n", Base64Error::invalidCharacter},
      {"Zm-_", Base64Error::invalidCharacter},  // URL-safe alphabet
      {"Zm9*", Base64Error::invalidCharacter},
      {"Z===", Base64Error::invalidPadding},  // three pad characters
      {"====", Base64Error::invalidPadding},
      {"Zg=a", Base64Error::invalidPadding},      // padding in the middle
      {"Zg==Zm8=", Base64Error::invalidPadding},  // padding before the end
      {"Zh==", Base64Error::invalidPadding},      // non-zero unused bits
      {"Zm9=", Base64Error::invalidPadding},
      {"Zm9vZm9vZm9vZm9vZm9v*m9v", Base64Error::invalidCharacter},  // far from the start
      {"Zm9vZm9vZm9vZm9vZm9v=m9v", Base64Error::invalidPadding},
      {"Zm9v*m9v=m9v", Base64Error::invalidCharacter},  // the first offender names the error
      {"Zm9v=m9v*m9v", Base64Error::invalidPadding},
  };
  for (const auto& [text, error] : table) {
    auto decoded = Base64::decode(text);
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error(), error) << text;
    auto asText = Base64::decodeToString(text);
    ASSERT_FALSE(asText.has_value()) << text;
    EXPECT_EQ(asText.error(), error) << text;
  }
}

TEST(Sha256Test, KnownVectors) {
  EXPECT_EQ(Sha256::hexDigest(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256::hexDigest("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // This message is 56 bytes long: with the padding byte and the 8-byte length it needs 65, one
  // more than a block, so the padding spills into a second block.
  EXPECT_EQ(Sha256::hexDigest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  Sha256 incremental;
  const std::string block(1000, 'a');
  // One million 'a's in all. A piece of 1000 bytes is 15 blocks of 64 and 40 bytes over, so
  // update() has to carry a partial block from call to call.
  for (int i = 0; i < 1000; ++i) incremental.update(block);
  EXPECT_EQ(Sha256::toHex(incremental.finish()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Every length around the block size and its padding limit, taken in one piece and in two at
// every split, against OpenSSL's digest.
TEST(Sha256Test, EveryLengthAndSplitMatchesOpenSsl) {
  std::string text;
  // 37 is odd, so the values modulo 256 do not repeat within 200 bytes, and a byte dropped or
  // moved would alter the input.
  for (int i = 0; i < 200; ++i) text.push_back(static_cast<char>(i * 37 + 11));
  for (std::size_t length = 0; length <= text.size(); ++length) {
    const std::string_view part(text.data(), length);
    unsigned char expected[EVP_MAX_MD_SIZE];
    unsigned int expectedLength = 0;
    ASSERT_EQ(
        EVP_Digest(part.data(), part.size(), expected, &expectedLength, EVP_sha256(), nullptr), 1);
    // The reference goes through the same toHex as the digest under test, so a mismatch below
    // points to the hash and not to the text form.
    const std::string reference =
        Sha256::toHex(std::span<const std::uint8_t>(expected, expectedLength));
    EXPECT_EQ(Sha256::hexDigest(part), reference) << length;
    // Split 0 makes the first piece empty, and a length that is a multiple of 7 also ends with an
    // empty second piece, so empty updates must leave the digest unchanged.
    for (std::size_t split = 0; split <= length; split += 7) {
      Sha256 twoPieces;
      twoPieces.update(part.substr(0, split));
      twoPieces.update(part.substr(split));
      EXPECT_EQ(Sha256::toHex(twoPieces.finish()), reference) << length << " split at " << split;
    }
  }
}

TEST(UuidTest, RandomIsVersion4UpperCaseAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string text = Uuid::randomString();
    // Asserted, not just expected, because the fixed indexes below need the full length.
    ASSERT_EQ(text.size(), 36u);
    // Index 14 opens the third group (8 + 1 + 4 + 1), where the version digit stands.
    EXPECT_EQ(text[14], '4') << text;
    // Index 19 opens the fourth group. Its top two bits are the variant, 10, so the digit runs
    // from 1000 to 1011, which is 8, 9, A or B.
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    for (char c : text) EXPECT_TRUE(c == '-' || std::isdigit(c) || (c >= 'A' && c <= 'F')) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// Identifiers come from a block of random bytes drawn per thread: two threads, or a parent and the
// child it forked mid-block, never hand out the same bytes.
TEST(UuidTest, ThreadsAndAForkedChildDrawIdentifiersOfTheirOwn) {
  // Sized before the threads start: each thread appends to a vector of its own, so no lock is
  // needed and the captured references stay valid.
  std::vector<std::vector<std::string>> drawn(4);
  {
    std::vector<std::thread> threads;
    for (auto& mine : drawn) {
      threads.emplace_back([&mine] {
        for (int i = 0; i < 100; ++i) mine.push_back(Uuid::randomString());
      });
    }
    for (auto& thread : threads) thread.join();
  }
  // Read only after the joins above. A duplicate within one thread or between two would leave
  // fewer than 400 entries.
  std::set<std::string> seen;
  for (const auto& mine : drawn) seen.insert(mine.begin(), mine.end());
  EXPECT_EQ(seen.size(), 400u);

  (void)Uuid::random();  // this thread's block is drawn and partly handed out
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  // The child starts with a copy of this thread's memory, the partly used block included. Unless
  // the fork is noticed, both processes would hand out the same next bytes.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child makes no test assertions and leaves by _exit, so the parent's exit handlers and
    // buffered output do not run a second time; its status tells whether the write was whole.
    const auto bytes = Uuid::random().bytes();
    const bool written =
        ::write(pipeEnds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipeEnds[1]);
  Uuid::Bytes fromChild{};
  // The parent has closed its own write end by now, so a child that dies without writing gives end
  // of file here and not an endless wait.
  const auto got = ::read(pipeEnds[0], fromChild.data(), fromChild.size());
  ::close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, static_cast<ssize_t>(fromChild.size()));
  EXPECT_NE(Uuid(fromChild), Uuid::random());
}

TEST(UuidTest, ParsesEitherCaseAndRefusesOtherForms) {
  auto parsed = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(Uuid::parse(parsed->uuidString()), parsed);
  // Two of these have the right 36 characters and fail on form alone: the braced one, whose last
  // group is two digits short, and the last, whose second hyphen stands at index 14 instead of 13.
  for (const char* bad :
       {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "{E621E1F8-C36C-495A-93FC-0C247A3E6E}",
        "E621E1F8-C36C4-95A-93FC-0C247A3E6E5F"}) {
    EXPECT_FALSE(Uuid::parse(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vernalo::platform
