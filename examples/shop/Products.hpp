#pragma once
// The shop's products, as its server's "/shop/products" answers them: a JSON array of flat objects
// with "id", "name", "price" and "currency".

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace shop {

struct Product {
  std::string id;
  std::string name;
  double price = 0;
  std::string currency;
};

// The products of `json`. Strict: anything but an array of objects whose values are strings or
// numbers, or an object without all four keys, is refused with the reason and its offset.
std::expected<std::vector<Product>, std::string> readProducts(std::string_view json);

}  // namespace shop
