#include "platform/foundation/PropertyList.hpp"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace vernalo::platform {

namespace {

// Property-list dates count from 2001-01-01T00:00:00Z.
constexpr double kReferenceDateSince1970 = 978307200.0;
// Deeper documents are refused: hostile files must not exhaust the stack.
constexpr int kMaxDepth = 256;

struct PlistDeleter {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

plist_t toPlist(const PropertyValue& value) {
  struct Visitor {
    plist_t operator()(const std::string& v) const { return plist_new_string(v.c_str()); }
    // libplist keeps one 64-bit integer kind; negative values travel as their two's complement.
    plist_t operator()(std::int64_t v) const {
      return plist_new_uint(static_cast<std::uint64_t>(v));
    }
    plist_t operator()(double v) const { return plist_new_real(v); }
    plist_t operator()(bool v) const { return plist_new_bool(v ? 1 : 0); }
    plist_t operator()(const PropertyData& v) const {
      return plist_new_data(reinterpret_cast<const char*>(v.data()), v.size());
    }
    plist_t operator()(const PropertyDate& v) const {
      double since2001 = v.secondsSince1970 - kReferenceDateSince1970;
      double whole = std::floor(since2001);
      return plist_new_date(static_cast<std::int32_t>(whole),
                            static_cast<std::int32_t>(std::lround((since2001 - whole) * 1e6)));
    }
    plist_t operator()(const PropertyArray& v) const {
      plist_t array = plist_new_array();
      for (const auto& item : v) plist_array_append_item(array, toPlist(item));
      return array;
    }
    plist_t operator()(const PropertyDictionary& v) const {
      plist_t dict = plist_new_dict();
      for (const auto& [key, item] : v) plist_dict_set_item(dict, key.c_str(), toPlist(item));
      return dict;
    }
  };
  return std::visit(Visitor{}, value.storage());
}

std::expected<PropertyValue, PropertyListError> fromPlist(plist_t node, int depth) {
  if (depth > kMaxDepth)
    return std::unexpected(PropertyListError{"property list nested too deeply"});
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      char* s = nullptr;
      plist_get_string_val(node, &s);
      std::string out = s ? s : "";
      std::free(s);
      return PropertyValue(std::move(out));
    }
    case PLIST_UINT: {
      std::uint64_t v = 0;
      plist_get_uint_val(node, &v);
      return PropertyValue(static_cast<std::int64_t>(v));
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return PropertyValue(v);
    }
    case PLIST_BOOLEAN: {
      std::uint8_t v = 0;
      plist_get_bool_val(node, &v);
      return PropertyValue(v != 0);
    }
    case PLIST_DATA: {
      char* d = nullptr;
      std::uint64_t length = 0;
      plist_get_data_val(node, &d, &length);
      PropertyData out(reinterpret_cast<std::uint8_t*>(d),
                       reinterpret_cast<std::uint8_t*>(d) + length);
      std::free(d);
      return PropertyValue(std::move(out));
    }
    case PLIST_DATE: {
      std::int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return PropertyValue(PropertyDate{kReferenceDateSince1970 + sec + usec / 1e6});
    }
    case PLIST_ARRAY: {
      PropertyArray out;
      const std::uint32_t n = plist_array_get_size(node);
      out.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        auto item = fromPlist(plist_array_get_item(node, i), depth + 1);
        if (!item) return item;
        out.push_back(std::move(*item));
      }
      return PropertyValue(std::move(out));
    }
    case PLIST_DICT: {
      PropertyDictionary out;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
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
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  if (root == nullptr) return std::unexpected(PropertyListError{"not a property list"});
  PlistPtr owner(root);
  return fromPlist(root, 0);
}

std::expected<std::string, PropertyListError> PropertyList::serialize(const PropertyValue& value,
                                                                      PropertyListFormat format) {
  PlistPtr root(toPlist(value));
  char* out = nullptr;
  std::uint32_t length = 0;
  if (format == PropertyListFormat::xml) {
    plist_to_xml(static_cast<plist_t>(root.get()), &out, &length);
  } else {
    plist_to_bin(static_cast<plist_t>(root.get()), &out, &length);
  }
  if (out == nullptr)
    return std::unexpected(PropertyListError{"property list could not be written"});
  std::string text(out, length);
  if (format == PropertyListFormat::xml) {
    plist_to_xml_free(out);
  } else {
    plist_to_bin_free(out);
  }
  return text;
}

}  // namespace vernalo::platform
