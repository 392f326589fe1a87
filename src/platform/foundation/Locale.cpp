#include "platform/foundation/Locale.hpp"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <mutex>

namespace vernalo::platform {

namespace {

struct Overrides {
  std::mutex mutex;
  std::optional<Locale> locale;
  std::optional<TimeZone> zone;
};

Overrides& overrides() {
  static auto* o = new Overrides();  // never destroyed
  return *o;
}

}  // namespace

Locale::Locale(std::string identifier) : identifier_(std::move(identifier)) {}

std::string Locale::identifierFromPosix(std::string_view posixLocale) {
  auto cut = posixLocale.find_first_of(".@");
  std::string_view base = posixLocale.substr(0, cut);
  if (base.empty() || base == "C" || base == "POSIX") return "en_US_POSIX";
  return std::string(base);
}

Locale Locale::current() {
  {
    std::lock_guard lock(overrides().mutex);
    if (overrides().locale) return *overrides().locale;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && v[0] != '\0') return Locale(identifierFromPosix(v));
  }
  return posix();
}

void Locale::setCurrent(std::optional<Locale> locale) {
  std::lock_guard lock(overrides().mutex);
  overrides().locale = std::move(locale);
}

std::string Locale::languageCode() const {
  return identifier_.substr(0, identifier_.find_first_of("_-"));
}

std::optional<std::string> Locale::regionCode() const {
  auto sep = identifier_.find_first_of("_-");
  if (sep == std::string::npos) return std::nullopt;
  auto rest = identifier_.substr(sep + 1);
  auto region = rest.substr(0, rest.find_first_of("_-"));
  // "en_US_POSIX" has region US; a script subtag ("zh_Hans_CN") is four letters, a region two or
  // three.
  if (region.size() == 4) {
    auto next = rest.find_first_of("_-");
    if (next == std::string::npos) return std::nullopt;
    region = rest.substr(next + 1, rest.find_first_of("_-", next + 1) - next - 1);
  }
  if (region.empty()) return std::nullopt;
  return region;
}

TimeZone::TimeZone(std::string identifier) : identifier_(std::move(identifier)) {}

TimeZone TimeZone::current() {
  {
    std::lock_guard lock(overrides().mutex);
    if (overrides().zone) return *overrides().zone;
  }
  // Asked afresh each time (ICU's own default is fixed at first use): TZ, then /etc/localtime.
  std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
  if (host) {
    icu::UnicodeString id;
    host->getID(id);
    std::string out;
    id.toUTF8String(out);
    if (!out.empty() && out != "Etc/Unknown") return TimeZone(out);
  }
  return utc();
}

void TimeZone::setCurrent(std::optional<TimeZone> zone) {
  std::lock_guard lock(overrides().mutex);
  overrides().zone = std::move(zone);
}

}  // namespace vernalo::platform
