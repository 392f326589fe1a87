#pragma once
// The loaded object (program or library) of this process that holds an address: its path, load
// bias and the build-id of its notes in memory, as the crash package records them at install.

#include <link.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/crash/ElfImage.hpp"

namespace vernalo::test {

struct LoadedObject {
  std::string path;
  std::uintptr_t bias = 0;
  std::string buildId;

  // The offset of `address` in the object: what a raw report stores for a frame there.
  std::uint64_t offsetOf(const void* address) const {
    return reinterpret_cast<std::uintptr_t>(address) - bias;
  }

  static std::optional<LoadedObject> holding(const void* address) {
    struct Walk {
      std::uintptr_t address;
      std::optional<LoadedObject> found;
    } walk{reinterpret_cast<std::uintptr_t>(address), std::nullopt};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
          auto& w = *static_cast<Walk*>(data);
          bool holds = false;
          std::string buildId;
          for (int i = 0; i < info->dlpi_phnum; ++i) {
            const ElfW(Phdr)& header = info->dlpi_phdr[i];
            const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
            if (header.p_type == PT_LOAD && w.address >= start &&
                w.address < start + header.p_memsz) {
              holds = true;
            }
            if (header.p_type == PT_NOTE && buildId.empty()) {
              buildId = platform::ElfImage::buildIdInNotes(reinterpret_cast<const char*>(start),
                                                           header.p_memsz, header.p_align);
            }
          }
          if (!holds) return 0;
          std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
          if (path.empty()) path = std::filesystem::read_symlink("/proc/self/exe").string();
          w.found = LoadedObject{path, static_cast<std::uintptr_t>(info->dlpi_addr), buildId};
          return 1;
        },
        &walk);
    return walk.found;
  }
};

}  // namespace vernalo::test
