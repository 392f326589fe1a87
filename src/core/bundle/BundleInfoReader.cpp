/*
 * Reads string settings from the framework bundle afresh on each call, whereas the resource bundle
 * is searched for once and the outcome, fallback included, is kept for the life of the process.
 */
#include "core/bundle/BundleInfoReader.hpp"

#include <mutex>

#include "core/log/SdkLogger.hpp"
#include "platform/foundation/FileSystem.hpp"

namespace vernalo {

std::optional<std::string> BundleInfoReader::getValue(std::string_view key) {
  auto bundle = platform::Bundle::framework();
  if (!bundle || !bundle->hasInfoDictionary()) {
    logger.error("Could not access Info.plist");
    return std::nullopt;
  }
  auto value = bundle->string(key);
  if (!value) {
    logger.error([&] { return "Key '" + std::string(key) + "' not found or not a string value"; });
    return std::nullopt;
  }
  return value;
}

std::shared_ptr<platform::Bundle> FrameworkBundle::bundle() {
  static std::once_flag once;
  // Never freed, so threads still running at exit can go on using it.
  static std::shared_ptr<platform::Bundle>* result = nullptr;
  std::call_once(once, [] {
    auto main = platform::Bundle::main();
    auto framework = platform::Bundle::framework();
    for (const auto& folder :
         {main->resourcePath(), framework->resourcePath(), main->bundlePath()}) {
      // Joined to an empty folder, the name would become a relative path, looked up in the working
      // directory.
      if (folder.empty()) continue;
      auto candidate = folder / "Vernalo.bundle";
      const auto found = platform::FileSystem::shared()->status(candidate);
      // A symlink passes with its target unchecked here; if opening it then fails, the search
      // moves on to the next folder.
      if (!found || (found->kind != platform::FileKind::directory &&
                     found->kind != platform::FileKind::symlink)) {
        continue;
      }
      if (auto opened = platform::Bundle::open(candidate)) {
        result = new std::shared_ptr<platform::Bundle>(*opened);
        return;
      }
    }
    result = new std::shared_ptr<platform::Bundle>(framework);
  });
  return *result;
}

}  // namespace vernalo
