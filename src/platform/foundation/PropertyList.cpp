#include "platform/foundation/PropertyList.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "platform/foundation/CLocale.hpp"
#include "platform/foundation/PlistLibrary.hpp"

namespace vernalo::platform {

namespace {

// libplist's table: loaded by parse() or serialize() before any node exists.
const detail::PlistLibrary& lib() { return detail::plistLibrary(); }

// Property-list dates count from 2001-01-01T00:00:00Z.
constexpr double kReferenceDateSince1970 = 978307200.0;
// Deeper documents are refused: hostile files must not exhaust the stack.
constexpr int kMaxDepth = 256;
constexpr const char* kHoldsNul = "property list string holds U+0000";

// Reads `width` (1 to 8) bytes at `at` as a big-endian unsigned number.
std::uint64_t bigEndian(const unsigned char* at, unsigned width) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value = (value << 8) | at[i];
  return value;
}

// libplist asserts (and so aborts the process) when it hands out a key or string that holds
// U+0000, which neither text form can carry but a damaged file can. Such files are refused before
// libplist builds anything from them:
// - XML cannot hold U+0000 at all (a character reference to it is refused by libplist itself);
//   a raw NUL byte would pass into a key or string.
// - Binary: every ASCII or UTF-16 string object of the offset table is checked for a zero unit.
//   A trailer or offset table that does not fit the file makes it damaged too.
std::optional<PropertyListError> refuseNulStrings(std::string_view bytes) {
  constexpr std::string_view kBinaryMagic = "bplist00";
  constexpr std::size_t kTrailerSize = 32;
  if (bytes.substr(0, kBinaryMagic.size()) != kBinaryMagic) {
    if (bytes.find('\0') != std::string_view::npos) return PropertyListError{kHoldsNul};
    return std::nullopt;
  }
  const auto damaged = PropertyListError{"binary property list damaged"};
  if (bytes.size() < kBinaryMagic.size() + kTrailerSize) return damaged;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t objectsEnd = bytes.size() - kTrailerSize;
  const unsigned char* trailer = data + objectsEnd;
  const unsigned offsetSize = trailer[6];
  const std::uint64_t objectCount = bigEndian(trailer + 8, 8);
  const std::uint64_t tableOffset = bigEndian(trailer + 24, 8);
  if (offsetSize == 0 || offsetSize > 8 || tableOffset > objectsEnd ||
      objectCount > (objectsEnd - tableOffset) / offsetSize) {
    return damaged;
  }
  for (std::uint64_t i = 0; i < objectCount; ++i) {
    const std::uint64_t at = bigEndian(data + tableOffset + i * offsetSize, offsetSize);
    if (at >= objectsEnd) continue;  // libplist refuses the object when it reaches it
    const unsigned marker = data[at];
    const unsigned kind = marker >> 4;
    if (kind != 0x5 && kind != 0x6) continue;  // ASCII and UTF-16 strings (keys are strings)
    std::uint64_t count = marker & 0xF;
    std::uint64_t start = at + 1;
    if (count == 0xF) {
      // The length follows as an integer object: marker 0x1N, then 2^N bytes.
      if (start >= objectsEnd || (data[start] >> 4) != 0x1 || (data[start] & 0xF) > 3) continue;
      const unsigned width = 1u << (data[start] & 0xF);
      if (start + 1 + width > objectsEnd) continue;
      count = bigEndian(data + start + 1, width);
      start += 1 + width;
    }
    const std::uint64_t unit = kind == 0x5 ? 1 : 2;
    // Only what lies in the file can reach a string; a longer count is refused by libplist.
    const std::uint64_t units = std::min(count, (objectsEnd - start) / unit);
    for (std::uint64_t u = 0; u < units; ++u) {
      const unsigned char* p = data + start + u * unit;
      if (p[0] == 0 && (unit == 1 || p[1] == 0)) return PropertyListError{kHoldsNul};
    }
  }
  return std::nullopt;
}

struct PlistDeleter {
  void operator()(void* p) const { lib().plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

plist_t toPlist(const PropertyValue& value) {
  struct Visitor {
    plist_t operator()(const std::string& v) const { return lib().plist_new_string(v.c_str()); }
    // libplist keeps one 64-bit integer kind; negative values travel as their two's complement.
    plist_t operator()(std::int64_t v) const {
      return lib().plist_new_uint(static_cast<std::uint64_t>(v));
    }
    plist_t operator()(double v) const { return lib().plist_new_real(v); }
    plist_t operator()(bool v) const { return lib().plist_new_bool(v ? 1 : 0); }
    plist_t operator()(const PropertyData& v) const {
      return lib().plist_new_data(reinterpret_cast<const char*>(v.data()), v.size());
    }
    // libplist takes whole seconds as a 32-bit count: a date beyond that range (about 68 years
    // either side of 2001) is written as the nearest one it can hold.
    plist_t operator()(const PropertyDate& v) const {
      constexpr double kFirst = std::numeric_limits<std::int32_t>::min();
      constexpr double kLast = std::numeric_limits<std::int32_t>::max();
      double since2001 = v.secondsSince1970 - kReferenceDateSince1970;
      if (std::isnan(since2001)) since2001 = 0;
      since2001 = std::clamp(since2001, kFirst, kLast);
      const double whole = std::floor(since2001);
      // Below a whole second, so the microseconds stay under a million.
      const auto micros = static_cast<std::int32_t>(std::floor((since2001 - whole) * 1e6));
      return lib().plist_new_date(static_cast<std::int32_t>(whole), micros);
    }
    plist_t operator()(const PropertyArray& v) const {
      plist_t array = lib().plist_new_array();
      for (const auto& item : v) lib().plist_array_append_item(array, toPlist(item));
      return array;
    }
    plist_t operator()(const PropertyDictionary& v) const {
      plist_t dict = lib().plist_new_dict();
      for (const auto& [key, item] : v) lib().plist_dict_set_item(dict, key.c_str(), toPlist(item));
      return dict;
    }
  };
  return std::visit(Visitor{}, value.storage());
}

std::expected<PropertyValue, PropertyListError> fromPlist(plist_t node, int depth) {
  if (depth > kMaxDepth)
    return std::unexpected(PropertyListError{"property list nested too deeply"});
  switch (lib().plist_get_node_type(node)) {
    case PLIST_STRING: {
      // Read through the buffer with its length: libplist's copying getter aborts on a string
      // holding U+0000, which a damaged file can carry.
      std::uint64_t length = 0;
      const char* s = lib().plist_get_string_ptr(node, &length);
      if (s == nullptr) return PropertyValue(std::string());
      if (std::strlen(s) != length) return std::unexpected(PropertyListError{kHoldsNul});
      return PropertyValue(std::string(s, length));
    }
    case PLIST_UINT: {
      std::uint64_t v = 0;
      lib().plist_get_uint_val(node, &v);
      return PropertyValue(static_cast<std::int64_t>(v));
    }
    case PLIST_REAL: {
      double v = 0;
      lib().plist_get_real_val(node, &v);
      return PropertyValue(v);
    }
    case PLIST_BOOLEAN: {
      std::uint8_t v = 0;
      lib().plist_get_bool_val(node, &v);
      return PropertyValue(v != 0);
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const auto* d =
          reinterpret_cast<const std::uint8_t*>(lib().plist_get_data_ptr(node, &length));
      if (d == nullptr) return PropertyValue(PropertyData{});
      return PropertyValue(PropertyData(d, d + length));
    }
    case PLIST_DATE: {
      std::int32_t sec = 0, usec = 0;
      lib().plist_get_date_val(node, &sec, &usec);
      return PropertyValue(PropertyDate{kReferenceDateSince1970 + sec + usec / 1e6});
    }
    case PLIST_ARRAY: {
      PropertyArray out;
      const std::uint32_t n = lib().plist_array_get_size(node);
      out.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        auto item = fromPlist(lib().plist_array_get_item(node, i), depth + 1);
        if (!item) return item;
        out.push_back(std::move(*item));
      }
      return PropertyValue(std::move(out));
    }
    case PLIST_DICT: {
      PropertyDictionary out;
      plist_dict_iter it = nullptr;
      lib().plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        lib().plist_dict_next_item(node, it, &key, &item);
        if (item == nullptr) {
          std::free(key);
          break;
        }
        std::string k = key ? key : "";
        std::free(key);
        auto v = fromPlist(item, depth + 1);
        if (!v) {
          std::free(it);
          return v;
        }
        out.insert_or_assign(std::move(k), std::move(*v));
      }
      std::free(it);
      return PropertyValue(std::move(out));
    }
    default:
      return std::unexpected(PropertyListError{"unsupported property-list value kind"});
  }
}

}  // namespace

std::expected<PropertyValue, PropertyListError> PropertyList::parse(std::string_view bytes) {
  if (bytes.empty()) return std::unexpected(PropertyListError{"empty property list"});
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(PropertyListError{"property list too large"});
  }
  if (auto refused = refuseNulStrings(bytes)) return std::unexpected(std::move(*refused));
  if (auto loaded = detail::loadPlistLibrary(); !loaded) {
    return std::unexpected(PropertyListError{loaded.error()});
  }
  plist_t root = nullptr;
  {
    // libplist reads an XML list's reals with the C library, which takes the thread's locale:
    // under one with a decimal comma "3.14" would read as 3.
    const CLocaleOnThisThread cLocale;
    lib().plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  }
  if (root == nullptr) return std::unexpected(PropertyListError{"not a property list"});
  PlistPtr owner(root);
  return fromPlist(root, 0);
}

std::expected<std::string, PropertyListError> PropertyList::serialize(const PropertyValue& value,
                                                                      PropertyListFormat format) {
  if (auto loaded = detail::loadPlistLibrary(); !loaded) {
    return std::unexpected(PropertyListError{loaded.error()});
  }
  PlistPtr root(toPlist(value));
  char* out = nullptr;
  std::uint32_t length = 0;
  if (format == PropertyListFormat::xml) {
    const CLocaleOnThisThread cLocale;  // reals are written with a point, as they are read
    lib().plist_to_xml(static_cast<plist_t>(root.get()), &out, &length);
  } else {
    lib().plist_to_bin(static_cast<plist_t>(root.get()), &out, &length);
  }
  if (out == nullptr)
    return std::unexpected(PropertyListError{"property list could not be written"});
  std::string text(out, length);
  if (format == PropertyListFormat::xml) {
    lib().plist_to_xml_free(out);
  } else {
    lib().plist_to_bin_free(out);
  }
  return text;
}

}  // namespace vernalo::platform
