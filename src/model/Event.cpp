#include <vernalo/Event.hpp>

#include <cstdio>
#include <random>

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
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(),
                       device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  std::uint64_t high = engine();
  std::uint64_t low = engine();
  high = (high & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  low = (low & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;    // RFC 4122 variant
  char text[37];
  std::snprintf(text, sizeof text, "%08llX-%04llX-%04llX-%04llX-%012llX",
                static_cast<unsigned long long>(high >> 32),
                static_cast<unsigned long long>((high >> 16) & 0xFFFF),
                static_cast<unsigned long long>(high & 0xFFFF),
                static_cast<unsigned long long>(low >> 48),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
  return std::string(text, 36);
}

json::Json Event::toJson() const {
  json::Json out = json::Json::object();
  out["eventId"] = eventId_;
  out["name"] = name_;
  json::Json list = json::Json::array();
  for (const auto& parameter : parameters_) list.push_back(parameter.toJson());
  out["parameters"] = std::move(list);
  return out;
}

json::Decoded<Event> Event::fromJson(const json::Json& json) {
  auto reader = json::ObjectReader::of(json);
  if (!reader) return std::unexpected(reader.error());
  auto eventId = reader->required<std::string>("eventId");
  if (!eventId) return std::unexpected(eventId.error());
  auto name = reader->required<std::string>("name");
  if (!name) return std::unexpected(name.error());
  const std::string listPath = reader->childPath("parameters");
  auto list = reader->required<json::Json>("parameters");
  if (!list) return std::unexpected(list.error());
  if (!list->is_array()) {
    return std::unexpected(
        json::DecodeError{listPath, "expected array, found " + std::string(list->type_name())});
  }
  std::vector<EventParameter> parameters;
  parameters.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto parameter = EventParameter::fromJson((*list)[i], listPath + "[" + std::to_string(i) + "]");
    if (!parameter) return std::unexpected(parameter.error());
    parameters.push_back(std::move(*parameter));
  }
  return Event(std::move(*eventId), std::move(*name), std::move(parameters));
}

std::expected<Event, json::EncodeError> Event::snapshot() const {
  auto parameters = snapshotParameters(parameters_);
  if (!parameters) return std::unexpected(parameters.error());
  return Event(eventId_, name_, std::move(*parameters));
}

std::expected<std::vector<EventParameter>, json::EncodeError> snapshotParameters(
    std::span<const EventParameter> parameters) {
  std::vector<EventParameter> copy;
  copy.reserve(parameters.size());
  for (const auto& parameter : parameters) {
    auto value = parameter.value()->clone();
    if (!value) return std::unexpected(value.error());
    copy.emplace_back(parameter.name(), std::move(*value));
  }
  return copy;
}

}  // namespace vernalo
