#include "platform/foundation/Locale.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/foundation/IcuLibrary.hpp"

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
  // The variable holds whatever bytes a profile wrote ("de_DE\xff\xfe" from a Latin-1 file): a
  // name with anything but ASCII letters, digits, '_' and '-' names no locale, and the C library
  // takes it as "C" too. Replacing the bytes would send an identifier nobody can read.
  const auto unusable = [](char c) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return !letter && !(c >= '0' && c <= '9') && c != '_' && c != '-';
  };
  if (std::ranges::any_of(base, unusable)) return "en_US_POSIX";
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
  // Without ICU (logged by its loader) the zone is UTC.
  const auto loaded = detail::loadIcuLibrary();
  if (!loaded) return utc();
  char16_t id[128] = {};
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = 0;
  {
    // ICU's host-zone detection calls tzset and fills static buffers: one caller at a time, or two
    // threads formatting dates race inside it.
    static std::mutex hostZoneLock;
    std::lock_guard lock(hostZoneLock);
    length = (*loaded)->ucal_getHostTimeZone(id, 128, &status);
  }
  if (U_SUCCESS(status) && status != U_STRING_NOT_TERMINATED_WARNING && length > 0) {
    const std::string out = detail::utf8FromUtf16(std::u16string_view(id, length));
    if (!out.empty() && out != "Etc/Unknown") return TimeZone(out);
  }
  return utc();
}

void TimeZone::setCurrent(std::optional<TimeZone> zone) {
  std::lock_guard lock(overrides().mutex);
  overrides().zone = std::move(zone);
}

}  // namespace vernalo::platform
