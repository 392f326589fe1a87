#pragma once
// A bundle: a folder with an Info.plist dictionary, or a dictionary given in code (tests, hosts
// that ship no file).
//
// Two process-wide bundles matter: main() — the host app — and framework() — the bundle that holds
// the framework's classes, whose Info.plist carries the framework's settings. Hosts set them; by
// default main() is the folder of the running executable (with its Info.plist if there is one) and
// framework() is main().

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/PropertyList.hpp"

namespace vernalo::platform {

class Bundle {
 public:
  using Path = std::filesystem::path;

  // Opens the bundle in `folder`; its Info.plist is `folder`/Info.plist (or
  // `folder`/Contents/Info.plist). A folder without one is a bundle with no info dictionary; an
  // unreadable or malformed Info.plist is an error.
  static std::expected<std::shared_ptr<Bundle>, std::string> open(const Path& folder);
  // A bundle whose info dictionary is given; `folder` may be empty.
  static std::shared_ptr<Bundle> withInfoDictionary(PropertyDictionary info, Path folder = {});
  // A bundle with no info dictionary at all.
  static std::shared_ptr<Bundle> withoutInfoDictionary(Path folder = {});

  static std::shared_ptr<Bundle> main();
  static void setMain(std::shared_ptr<Bundle> bundle);  // null restores the default
  static std::shared_ptr<Bundle> framework();
  static void setFramework(std::shared_ptr<Bundle> bundle);  // null: framework() follows main()

  const Path& bundlePath() const { return folder_; }
  Path resourcePath() const;  // the folder itself, or Contents/Resources when that exists
  bool hasInfoDictionary() const { return info_.has_value(); }
  const std::optional<PropertyDictionary>& infoDictionary() const { return info_; }

  // "CFBundleIdentifier" when it is a non-empty string.
  std::optional<std::string> bundleIdentifier() const;

  // Typed reads of the info dictionary: the value when it has exactly that kind, else nothing.
  std::optional<PropertyValue> object(std::string_view key) const;
  std::optional<std::string> string(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<double> real(std::string_view key) const;  // integers are read as reals too
  std::optional<bool> boolean(std::string_view key) const;

 private:
  Bundle(Path folder, std::optional<PropertyDictionary> info);

  Path folder_;
  std::optional<PropertyDictionary> info_;
};

}  // namespace vernalo::platform
