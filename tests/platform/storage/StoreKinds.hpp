/*
 * Adapts KeyValueStore, SecureStore and UserDefaults to plain string calls that report success as
 * a bool or a count. A test walks the table from storeKinds() and has two ways in: open gives it
 * an instance to keep, with whatever that instance holds in memory, while StoreKind's own set and
 * get open a store for a single call and drop it. The path a row's file function returns has to
 * agree with the file its open function uses, and nothing but the literals in this header keeps
 * the two in step.
 */
#pragma once
// The three property-list stores behind one small interface, so one table of cases runs over each.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/UserDefaults.hpp"
#include "platform/storage/KeyValueStore.hpp"
#include "platform/storage/SecureStore.hpp"

namespace vernalo::testing {

using platform::KeyValueStore;
using platform::kSecureStoreFileName;
using platform::PropertyValue;
using platform::SecureStore;
using platform::UserDefaults;

// One opened store.
class OpenStore {
 public:
  // Virtual because open hands stores out as std::unique_ptr<OpenStore>; deleting one has to run
  // the destructor of the adapter and so of the real store inside it.
  virtual ~OpenStore() = default;
  // The adapters reduce a store's result to whether it succeeded, so a test that needs the error
  // code or message has to use the store class directly.
  virtual bool set(const std::string& key, const std::string& value) = 0;
  virtual std::optional<std::string> get(const std::string& key) = 0;
  virtual bool remove(const std::string& key) = 0;
  // The store's sweep of the copies writes cut off by a kill left; how many went.
  virtual std::size_t sweepInterruptedWrites() = 0;
};

struct StoreKind {
  const char* name;
  // The store's file when it is opened in `folder`.
  std::function<std::filesystem::path(const std::filesystem::path& folder)> file;
  std::function<std::unique_ptr<OpenStore>(const std::filesystem::path& folder)> open;

  // Opened afresh for each call, so each answer comes from the file.
  bool set(const std::filesystem::path& folder, const std::string& key,
           const std::string& value) const {
    // The temporary store lives until the end of this statement, so it is destroyed before the
    // caller goes on, and the next call cannot share its memory.
    return open(folder)->set(key, value);
  }
  std::optional<std::string> get(const std::filesystem::path& folder,
                                 const std::string& key) const {
    return open(folder)->get(key);
  }
};

// The adapters are local types, reachable through OpenStore alone. The table is built on the first
// call and lives to the end of the process, so references into it stay valid.
inline const std::vector<StoreKind>& storeKinds() {
  struct KeyValue final : OpenStore {
    // The name "kv" becomes the file name kv.plist, the path the table below gives for this kind.
    explicit KeyValue(const std::filesystem::path& folder) : store("kv", folder) {}
    bool set(const std::string& k, const std::string& v) override {
      return store.store(k, v).has_value();
    }
    std::optional<std::string> get(const std::string& k) override { return store.retrieve(k); }
    bool remove(const std::string& k) override { return store.remove(k).has_value(); }
    std::size_t sweepInterruptedWrites() override { return store.sweepInterruptedWrites(); }
    KeyValueStore store;
  };
  struct Secure final : OpenStore {
    explicit Secure(const std::filesystem::path& folder) : store(folder) {}
    bool set(const std::string& k, const std::string& v) override {
      return store.set(k, v).has_value();
    }
    std::optional<std::string> get(const std::string& k) override { return store.get(k); }
    bool remove(const std::string& k) override { return store.remove(k).has_value(); }
    std::size_t sweepInterruptedWrites() override { return store.sweepInterruptedWrites(); }
    SecureStore store;
  };
  struct Defaults final : OpenStore {
    // Unlike the other two, this store is given the path of its file and not a folder, so the name
    // is repeated in the table.
    explicit Defaults(const std::filesystem::path& folder) : store(folder / "defaults.plist") {}
    bool set(const std::string& k, const std::string& v) override {
      // UserDefaults already answers with a bool, and it holds typed property values, so the
      // string is wrapped here and read back through string().
      return store.set(k, PropertyValue(v));
    }
    std::optional<std::string> get(const std::string& k) override { return store.string(k); }
    bool remove(const std::string& k) override { return store.remove(k); }
    std::size_t sweepInterruptedWrites() override { return store.sweepInterruptedWrites(); }
    UserDefaults store;
  };
  static const std::vector<StoreKind> kinds = {
      {"key-value store", [](const auto& folder) { return folder / "kv.plist"; },
       [](const auto& folder) { return std::make_unique<KeyValue>(folder); }},
      {"secure store", [](const auto& folder) { return folder / kSecureStoreFileName; },
       [](const auto& folder) { return std::make_unique<Secure>(folder); }},
      {"user defaults", [](const auto& folder) { return folder / "defaults.plist"; },
       [](const auto& folder) { return std::make_unique<Defaults>(folder); }},
  };
  return kinds;
}

}  // namespace vernalo::testing
