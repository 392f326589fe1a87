/*
 * Checks how CurrentState turns into JSON and back. One fixture feeds every test: it is encoded to
 * text and decoded again, has its keys counted, or serves as a good document that is spoiled in
 * one place at a time. The decoder reports failure through a result that carries the path of the
 * offending field, and the encoder does the same for numbers JSON cannot hold.
 */
#include "core/state/CurrentState.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vernalo {
namespace {

// The location numbers all differ, so two swapped fields would break the round trip.
// pushNotificationToken is left at its default, which a later test expects to be written as an
// empty string.
CurrentState sample(bool withLocation) {
  CurrentState s;
  s.id = "6F1C2A8E-3B7D-4E2A-9C11-0D5E8F7A6B21";
  s.sessionId = "";
  s.advertisingId = "";
  s.timestamp = 1765700000123ULL;
  s.dateTime = "2025-12-14T08:13:20.123+00:00";
  if (withLocation) s.location = Location{1.5, 2.5, 3, 4, 5, 6, 7, "2025-12-14T08:13:19.000+00:00"};
  s.state = ApplicationState::Background;
  s.powerMode = PowerMode::LowPower;
  s.connection = Connection{false, ConnectionType::Cellular, true, true};
  s.battery = Battery{-1, BatteryStateEnum::Unknown};
  s.preferences = UserPreferences{true, false, true};
  s.permissions = UserPermissions{false, true, false, true};
  return s;
}

TEST(CurrentState, RoundTripsWithAndWithoutLocation) {
  for (bool withLocation : {true, false}) {
    const CurrentState state = sample(withLocation);
    auto text = json::encode(state.toJson());
    ASSERT_TRUE(text.has_value());
    auto back = CurrentState::fromJson(*json::parse(*text));
    ASSERT_TRUE(back.has_value()) << back.error().describe();
    EXPECT_EQ(*back, state);
  }
}

// An absent location drops its key instead of writing null, so the object has 12 keys without it
// and 13 with it. Empty strings still keep their keys.
TEST(CurrentState, WithoutLocationHasTwelveKeysAndNoNull) {
  json::Json j = sample(false).toJson();
  EXPECT_EQ(j.size(), 12u);
  EXPECT_FALSE(j.contains("location"));
  EXPECT_EQ(sample(true).toJson().size(), 13u);
  EXPECT_EQ(j["sessionId"], "");
  EXPECT_EQ(j["pushNotificationToken"], "");

  // The decoder is more lenient than the encoder: an explicit null location is read as no
  // location.
  j["location"] = nullptr;
  auto back = CurrentState::fromJson(j);
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->location.has_value());
}

TEST(CurrentState, DecodeRules) {
  const json::Json good = sample(true).toJson();
  struct Case {
    const char* pointer;
    json::Json value;
    bool ok;
  };
  // Each row replaces one value in a good document. Enum names are case-sensitive, so "Idle"
  // passes and "idle" fails. The timestamp must be a whole number from 0 to 18446744073709551615,
  // the largest 64-bit unsigned value, which is why 1e20 fails. A battery level may be an integer,
  // but a boolean is not taken as a number.
  const Case cases[] = {
      {"/powerMode", "Idle", true},
      {"/connection/type", "Bluetooth", true},
      {"/connection/type", "Ethernet", true},
      {"/powerMode", "idle", false},
      {"/state", "Active", false},
      {"/timestamp", -1, false},
      {"/timestamp", 1.5, false},
      {"/timestamp", 1e20, false},
      {"/timestamp", 18446744073709551615ULL, true},
      {"/battery/level", true, false},
      {"/battery/level", 1, true},
      {"/permissions/location", 1, false},
      {"/preferences/adsEnabled", nullptr, false},
      {"/location/acquiredAt", 5, false},
      {"/unknownKey", "ignored", true},
  };
  for (const auto& c : cases) {
    json::Json doc = good;
    // Indexing by pointer adds a key that does not exist yet, which is how the unknownKey row gets
    // its extra member.
    doc[json::Json::json_pointer(c.pointer)] = c.value;
    auto r = CurrentState::fromJson(doc);
    EXPECT_EQ(r.has_value(), c.ok) << c.pointer << " = " << c.value.dump();
  }
  // Every top-level key except location is required, and the error path must name the one that was
  // removed.
  for (const char* key :
       {"id", "advertisingId", "sessionId", "timestamp", "dateTime", "state", "powerMode",
        "connection", "battery", "pushNotificationToken", "preferences", "permissions"}) {
    json::Json doc = good;
    doc.erase(key);
    auto r = CurrentState::fromJson(doc);
    ASSERT_FALSE(r.has_value()) << key;
    EXPECT_EQ(r.error().path, key);
  }
  // Location is optional as a whole, but one that is present must be complete.
  json::Json noCourse = good["location"];
  noCourse.erase("course");
  EXPECT_FALSE(Location::fromJson(noCourse).has_value());
}

TEST(CurrentState, NonFiniteNumbersFailEncoding) {
  CurrentState state = sample(true);
  // JSON has no NaN or infinity. The error path joins nested keys with dots, here battery.level.
  state.battery.level = std::nan("");
  auto encoded = json::encode(state.toJson());
  ASSERT_FALSE(encoded.has_value());
  EXPECT_EQ(encoded.error().path, "battery.level");
  state = sample(true);
  state.location->speed = INFINITY;
  EXPECT_FALSE(json::encode(state.toJson()).has_value());
}

}  // namespace
}  // namespace vernalo
