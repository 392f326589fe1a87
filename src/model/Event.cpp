/*
 * Builds events in two ways: from a name and a parameter map, with a newly drawn random id, or
 * from an id, name and list taken as given.
 */
#include <vernalo/Event.hpp>

#include <cstdio>
#include <random>

#include "platform/foundation/ThreadState.hpp"

namespace vernalo {

Event::Event(std::string name, const ParameterMap& parameters)
    : eventId_(newEventId()), name_(std::move(name)), parameters_(parameterList(parameters)) {}

Event::Event(std::string eventId, std::string name, std::vector<EventParameter> parameters)
    : eventId_(std::move(eventId)), name_(std::move(name)), parameters_(std::move(parameters)) {}

Event::~Event() = default;

std::vector<EventParameter> Event::parameterList(const ParameterMap& parameters) {
  std::vector<EventParameter> list;
  list.reserve(parameters.size());
  for (const auto& [key, value] : parameters) list.emplace_back(key, value);
  return list;
}

std::string Event::newEventId() {
  // Held by reference so that both draws advance the thread's engine; a copy would repeat the same
  // id on the next call.
  std::mt19937_64& engine = platform::threadRandomEngine();
  std::uint64_t high = engine();
  std::uint64_t low = engine();
  // Bits 12 to 15 become 4, so the third group reads 4XXX; the next line sets the top two bits to
  // 10, so the fourth starts with 8, 9, A or B.
  high = (high & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  low = (low & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;    // RFC 4122 variant
  // 32 digits, 4 hyphens and the terminating null.
  char text[37];
  std::snprintf(text, sizeof text, "%08llX-%04llX-%04llX-%04llX-%012llX",
                static_cast<unsigned long long>(high >> 32),
                static_cast<unsigned long long>((high >> 16) & 0xFFFF),
                static_cast<unsigned long long>(high & 0xFFFF),
                static_cast<unsigned long long>(low >> 48),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
  return std::string(text, 36);
}

}  // namespace vernalo
