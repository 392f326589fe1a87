// Any bytes found in a property-list store's file: the key-value store, user defaults and the
// secure store each open without crashing, and a key-value store that read its file keeps every
// value it read through its next write and a reopening.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/storage/KeyValueStore.hpp"
#include "platform/storage/SecureStore.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vernalo;

void writeFile(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  fuzzing::check(static_cast<bool>(out), "the input reaches its file");
}

std::map<std::string, std::optional<std::string>> contents(const platform::KeyValueStore& store) {
  std::map<std::string, std::optional<std::string>> out;
  for (const auto& key : store.keys()) out.emplace(key, store.retrieve(key));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::quietLog();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // One private folder per process, made for each input and removed after it.
  const fs::path& root = fuzzing::scratchFolder("stores");
  std::error_code ignored;
  fs::remove_all(root, ignored);

  const fs::path stores = root / "stores";
  writeFile(stores / "fuzz.plist", bytes);
  {
    platform::KeyValueStore store("fuzz", stores);
    const auto before = contents(store);
    if (!store.openError() && store.store("fuzz.added", "v")) {
      platform::KeyValueStore reopened("fuzz", stores);
      fuzzing::check(!reopened.openError().has_value(), "a store file it wrote reads back");
      auto after = contents(reopened);
      after.erase("fuzz.added");
      fuzzing::check(after == before, "a store keeps the values it read through a write");
    }
  }

  const fs::path defaultsFile = root / "Preferences" / "fuzz.plist";
  writeFile(defaultsFile, bytes);
  {
    platform::UserDefaults defaults(defaultsFile);
    for (const auto& [key, value] : defaults.dictionaryRepresentation()) {
      (void)defaults.string(key);
      (void)defaults.integer(key);
      (void)defaults.real(key);
    }
  }

  const fs::path secureFolder = root / platform::kSecureStoreFolderName;
  writeFile(secureFolder / platform::kSecureStoreFileName, bytes);
  {
    platform::SecureStore secure(secureFolder);
    (void)secure.get("pushToken");
  }
  fs::remove_all(root, ignored);
  return 0;
}
