#pragma once
// Locales and time zones. current() comes from the environment (LC_ALL, LC_MESSAGES, LANG) unless a
// host sets one; "C"/"POSIX", nothing or a name that is no locale name gives "en_US_POSIX"; the
// environment's identifiers are always valid UTF-8. Thread-safe.

#include <optional>
#include <string>
#include <string_view>

#include "vernalo/Export.hpp"

namespace vernalo::platform {

class VERNALO_EXPORT Locale {
 public:
  explicit Locale(std::string identifier);  // "en_US", "de_DE", "en_US_POSIX"

  static Locale current();
  static void setCurrent(std::optional<Locale> locale);  // nothing restores the environment's
  static Locale posix() { return Locale("en_US_POSIX"); }
  // Turns "de_DE.UTF-8@euro" into "de_DE"; "C" and "POSIX" into "en_US_POSIX", and so a name
  // with bytes other than ASCII letters, digits, '_' and '-' ("de_DE\xff\xfe.UTF-8").
  static std::string identifierFromPosix(std::string_view posixLocale);

  const std::string& identifier() const { return identifier_; }
  std::string languageCode() const;               // "de"
  std::optional<std::string> regionCode() const;  // "DE"
  bool operator==(const Locale&) const = default;

 private:
  std::string identifier_;
};

class VERNALO_EXPORT TimeZone {
 public:
  explicit TimeZone(std::string identifier);  // Olson id ("Europe/Berlin") or "UTC"/"GMT"

  // The device's time zone: the TZ variable, else /etc/localtime, else UTC; a host may set one.
  static TimeZone current();
  static void setCurrent(std::optional<TimeZone> zone);
  static TimeZone utc() { return TimeZone("UTC"); }

  const std::string& identifier() const { return identifier_; }
  bool operator==(const TimeZone&) const = default;

 private:
  std::string identifier_;
};

}  // namespace vernalo::platform
