/*
 * Converts raw numbers to the start-state and gender enums, and those enums to display text.
 */
#include <vernalo/SdkConfiguration.hpp>

namespace vernalo {

std::optional<SdkStartState> sdkStartStateFromRaw(long long raw) {
  // Tested before the cast, which would accept any number: 3 or -1 gives nullopt.
  if (raw < 0 || raw > 2) return std::nullopt;
  return static_cast<SdkStartState>(raw);
}

const char* description(SdkStartState state) {
  switch (state) {
    case SdkStartState::failure:
      return "Failure";
    case SdkStartState::success:
      return "Success";
    case SdkStartState::skipped:
      return "Skipped";
  }
  // Reached only by a value cast from outside the named states.
  return "Failure";
}

std::optional<UserGender> userGenderFromRaw(long long raw) {
  if (raw < 0 || raw > 1) return std::nullopt;
  return static_cast<UserGender>(raw);
}

const char* stringValue(UserGender gender) {
  return gender == UserGender::male ? "Male" : "Female";
}

std::optional<UserGender> genderFrom(std::optional<long long> number) {
  // No number and an unknown number both end as nullopt.
  if (!number) return std::nullopt;
  return userGenderFromRaw(*number);
}

}  // namespace vernalo
