/*
 * Parses the product list in one left-to-right pass, with a single cursor that all the parsing
 * steps share. products() walks the array, object() gathers one object's fields in a map and
 * builds a Product from them, and field() and string() read the values. The first mismatch ends
 * the parse: its error passes up unchanged through the callers, and the products read so far are
 * dropped.
 */
#include "Products.hpp"

#include <charconv>
#include <map>
#include <variant>

namespace shop {

namespace {

// A reader of the one shape the product list has; it never reads past the text's end.
class FlatReader {
 public:
  explicit FlatReader(std::string_view text) : text_(text) {}

  std::expected<std::vector<Product>, std::string> products() {
    std::vector<Product> out;
    if (!take('[')) return fail("an array");
    if (take(']')) return end(std::move(out));
    // A comma promises another object, so a list ending in `},]` is refused by object() at the
    // `]`.
    do {
      auto product = object();
      if (!product) return std::unexpected(product.error());
      out.push_back(std::move(*product));
    } while (take(','));
    if (!take(']')) return fail("',' or ']'");
    return end(std::move(out));
  }

 private:
  using Field = std::variant<std::string, double>;

  std::expected<Product, std::string> object() {
    std::map<std::string, Field> fields;
    if (!take('{')) return fail("an object");
    if (!take('}')) {
      do {
        auto key = string();
        if (!key) return std::unexpected(key.error());
        if (!take(':')) return fail("':'");
        auto value = field();
        if (!value) return std::unexpected(value.error());
        // A key that comes twice keeps its last value. Other keys than the four are read and then
        // ignored.
        fields[*key] = std::move(*value);
      } while (take(','));
      if (!take('}')) return fail("',' or '}'");
    }
    Product product;
    // Null both for a missing key and for one that holds a number, so `"id": 7` is refused just
    // like no id at all.
    const auto text = [&fields](const char* key) -> const std::string* {
      auto it = fields.find(key);
      return it == fields.end() ? nullptr : std::get_if<std::string>(&it->second);
    };
    auto price = fields.find("price");
    if (!text("id") || !text("name") || !text("currency") || price == fields.end() ||
        !std::holds_alternative<double>(price->second)) {
      return fail("a product with id, name, price and currency");
    }
    product.id = *text("id");
    product.name = *text("name");
    product.currency = *text("currency");
    product.price = std::get<double>(price->second);
    return product;
  }

  std::expected<Field, std::string> field() {
    skipSpace();
    if (at_ < text_.size() && text_[at_] == '"') {
      auto s = string();
      if (!s) return std::unexpected(s.error());
      return Field(std::move(*s));
    }
    double number = 0;
    // from_chars skips no leading space, hence skipSpace() above. `next` is the first character
    // after the number: for `89.5,` the cursor lands on the comma.
    const auto [next, error] =
        std::from_chars(text_.data() + at_, text_.data() + text_.size(), number);
    if (error != std::errc()) return fail("a string or a number");
    at_ = static_cast<std::size_t>(next - text_.data());
    return Field(number);
  }

  // A string without escapes but \" and \\.
  std::expected<std::string, std::string> string() {
    if (!take('"')) return fail("a string");
    std::string out;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      if (c == '\\') {
        if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\\')) {
          return fail("\\\" or \\\\");
        }
        c = text_[at_++];
      }
      out += c;
    }
    if (!take('"')) return fail("the string's end");
    return out;
  }

  void skipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }

  bool take(char c) {
    skipSpace();
    // The spaces stay skipped even when the answer is false, so the offset in an error points at
    // the offending character.
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  std::expected<std::vector<Product>, std::string> end(std::vector<Product> out) {
    skipSpace();
    if (at_ != text_.size()) return fail("the end of the list");
    return out;
  }

  std::unexpected<std::string> fail(const char* expected) const {
    return std::unexpected("expected " + std::string(expected) + " at offset " +
                           std::to_string(at_));
  }

  // A view, not a copy: the text must outlive the reader.
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::expected<std::vector<Product>, std::string> readProducts(std::string_view json) {
  return FlatReader(json).products();
}

}  // namespace shop
