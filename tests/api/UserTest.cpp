/*
 * Checks that a User flagged with isPIIHashed holds its e-mail and phone number only as SHA-256
 * digests, whichever way they arrive: constructor, setter, switching the flag on, or JSON. The
 * other members stay readable. WireForm<User> writes and reads the profile, and its output is
 * compared as exact text, so member order counts.
 */
#include <vernalo/User.hpp>

#include "api/UserJson.hpp"

#include <gtest/gtest.h>

namespace vernalo {
namespace {

// Digests of the default e-mail and phone number in make, and of the empty string. The phone
// number is hashed as written, with its plus sign and spaces.
const std::string kEmailDigest = "d648b243a3e817eaa3309e00e183483f2867baadf522099f0c2121770536b25a";
const std::string kPhoneDigest = "cdbb568f5dc8fe5cd9bc2ebd65796f299d1a34f507133e3d3826a3513fba9d1c";
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

User make(bool hashed, std::optional<std::string> email = "a@b.c",
          std::optional<std::string> phone = "+49 170 1234567") {
  return User(std::optional<std::string>("u-1"), std::optional<UserGender>(UserGender::male),
              std::optional<std::int64_t>(1990), std::optional<std::string>("Ann"),
              std::move(email), std::move(phone), hashed,
              std::map<std::string, std::string>{{"tier", "gold"}});
}

TEST(User, DefaultWritesOnlyTheFlag) {
  EXPECT_EQ(WireForm<User>::toJson(User()).dump(), R"({"isPIIHashed":true})");
}

TEST(User, HashingIsLowerCaseSha256OfUtf8Bytes) {
  EXPECT_EQ(User::sha256(""), kEmptyDigest);
  EXPECT_EQ(User::sha256("a@b.c"), kEmailDigest);
  // The two bytes are the UTF-8 form of one accented letter; the digest covers the bytes, not a
  // code point.
  EXPECT_EQ(User::sha256("\xc3\xa9"),
            "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c");
}

TEST(User, ConstructionHashesOnlyWhenFlagged) {
  User hashed = make(true);
  EXPECT_EQ(hashed.email(), kEmailDigest);
  EXPECT_EQ(hashed.phoneNumber(), kPhoneDigest);
  EXPECT_EQ(hashed.userId(), "u-1");
  EXPECT_EQ(hashed.displayName(), "Ann");
  // Gender is written as a number, here 1 for male, and the flag comes after the values it
  // describes.
  EXPECT_EQ(WireForm<User>::toJson(hashed).dump(),
            R"({"userId":"u-1","gender":1,"yearOfBirth":1990,"displayName":"Ann","email":")" +
                kEmailDigest + R"(","phoneNumber":")" + kPhoneDigest +
                R"(","isPIIHashed":true,"other":{"tier":"gold"}})");
  User clear = make(false);
  EXPECT_EQ(clear.email(), "a@b.c");
  EXPECT_EQ(clear.phoneNumber(), "+49 170 1234567");
  // An empty e-mail is still a value and gets a digest, whereas an absent one stays absent.
  EXPECT_EQ(make(true, "", std::nullopt).email(), kEmptyDigest);
  EXPECT_FALSE(make(true, std::nullopt, std::nullopt).email().has_value());
}

TEST(User, FlaggedProfileNeverHoldsIdentifiersInClear) {
  User user;  // flagged
  user.setEmail("a@b.c");
  user.setPhoneNumber("+49 170 1234567");
  EXPECT_EQ(user.email(), kEmailDigest);
  EXPECT_EQ(user.phoneNumber(), kPhoneDigest);

  User clear = make(false);
  // Switching the flag on hashes the values already held, not just those set later.
  clear.setIsPIIHashed(true);
  EXPECT_EQ(clear.email(), kEmailDigest);
  EXPECT_EQ(clear.phoneNumber(), kPhoneDigest);
  clear.setIsPIIHashed(true);  // already on: nothing hashed twice
  EXPECT_EQ(clear.email(), kEmailDigest);
  clear.setIsPIIHashed(false);  // digests stay
  EXPECT_EQ(clear.email(), kEmailDigest);
  // With the flag off a new address is kept as given, even though the phone number is still a
  // digest from before.
  clear.setEmail("x@y.z");
  EXPECT_EQ(clear.email(), "x@y.z");

  auto read =
      WireForm<User>::fromJson(json::Json::parse(R"({"email":"a@b.c","isPIIHashed":true})"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->email(), kEmailDigest);
}

TEST(User, ReadingRules) {
  struct Case {
    const char* json;
    bool ok;
    bool flag;
  };
  // A missing, null or non-boolean flag reads as false without failing, although a default User
  // has it on. Whole numbers may be written as 1990.0, but 1.5 fails, and so does a name for the
  // gender. Null members count as absent and unknown ones are ignored.
  const Case cases[] = {
      {R"({})", true, false},
      {R"({"isPIIHashed":"yes"})", true, false},
      {R"({"isPIIHashed":null})", true, false},
      {R"({"isPIIHashed":true})", true, true},
      {R"({"gender":"male"})", false, false},
      {R"({"gender":1.5})", false, false},
      {R"({"yearOfBirth":1990.0,"gender":0})", true, false},
      {R"({"other":{"a":1}})", false, false},
      {R"({"userId":5})", false, false},
      {R"({"userId":null,"extra":[1]})", true, false},
  };
  for (const auto& c : cases) {
    auto u = WireForm<User>::fromJson(json::Json::parse(c.json));
    ASSERT_EQ(u.has_value(), c.ok) << c.json;
    if (u) {
      EXPECT_EQ(u->isPIIHashed(), c.flag) << c.json;
    }
  }
}

TEST(User, RoundTrips) {
  // make(true) is the delicate case: it is written with digests and the flag on, and reading must
  // not hash those digests again, or the profiles would differ.
  for (const User& user : {User(), make(true), make(false)}) {
    auto back = WireForm<User>::fromJson(WireForm<User>::toJson(user));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, user);
  }
  // An empty map is written as {}, while a User whose map was never set writes no such key.
  User empty = make(false);
  empty.setOther(std::map<std::string, std::string>{});
  EXPECT_EQ(WireForm<User>::toJson(empty)["other"].dump(), "{}");
}

}  // namespace
}  // namespace vernalo
