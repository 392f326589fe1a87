#pragma once
// libplist, loaded on the first property list read or written (an Info.plist, user defaults, a
// store file) instead of at process start: a host that has not used the SDK yet maps none of it.
// The property-list code calls libplist only through the table below; its header gives the types
// and constants, never a link-time reference.
//
// PropertyList's parse and serialize call loadPlistLibrary() and fail with its reason when it does
// not load (the failure is also logged once, at error level); code that only runs on nodes they
// made uses plistLibrary().

#include <plist/plist.h>

#include <expected>
#include <string>

#define VERNALO_PLIST_FUNCTIONS(X) \
  X(plist_array_append_item)       \
  X(plist_array_get_item)          \
  X(plist_array_get_size)          \
  X(plist_dict_new_iter)           \
  X(plist_dict_next_item)          \
  X(plist_dict_set_item)           \
  X(plist_free)                    \
  X(plist_from_memory)             \
  X(plist_get_bool_val)            \
  X(plist_get_data_ptr)            \
  X(plist_get_date_val)            \
  X(plist_get_node_type)           \
  X(plist_get_real_val)            \
  X(plist_get_string_ptr)          \
  X(plist_get_uint_val)            \
  X(plist_new_array)               \
  X(plist_new_bool)                \
  X(plist_new_data)                \
  X(plist_new_date)                \
  X(plist_new_dict)                \
  X(plist_new_real)                \
  X(plist_new_string)              \
  X(plist_new_uint)                \
  X(plist_to_bin)                  \
  X(plist_to_bin_free)             \
  X(plist_to_xml)                  \
  X(plist_to_xml_free)

namespace vernalo::platform::detail {

// One function pointer per libplist function the property-list code calls, named as the function.
struct PlistLibrary {
#define VERNALO_PLIST_ENTRY(name) decltype(&::name) name = nullptr;
  VERNALO_PLIST_FUNCTIONS(VERNALO_PLIST_ENTRY)
#undef VERNALO_PLIST_ENTRY
};

// Loads libplist once per process (later calls answer at once, with the same result). Fails,
// naming the library or function that is missing, when it does not load; nothing is half loaded
// then, and the failure is written to the system log once. Any thread.
std::expected<const PlistLibrary*, std::string> loadPlistLibrary();

// The loaded table. Only for code reached through a node made after a successful
// loadPlistLibrary(); ends the process with a message otherwise.
const PlistLibrary& plistLibrary();

}  // namespace vernalo::platform::detail
