#pragma once
// The typical event of the event benchmarks: a purchase as a host logs one, five scalars and a
// list of one item (six parameters, about 1.2 KB on the wire with the device state).

#include <memory>
#include <string>
#include <vector>

#include <vernalo/Event.hpp>
#include <vernalo/EventParameter.hpp>
#include <vernalo/Value.hpp>

namespace vernalo::bench {

inline ParameterMap typicalPurchase(const std::string& transactionId) {
  ParameterMap parameters;
  parameters["transaction_id"] = std::make_shared<StringValue>(transactionId);
  parameters["currency"] = std::make_shared<StringValue>("EUR");
  parameters["value"] = std::make_shared<DoubleValue>(59.97);
  parameters["quantity"] = std::make_shared<LongValue>(3);
  parameters["first_purchase"] = std::make_shared<BooleanValue>(false);
  std::vector<EventParameter> item;
  item.emplace_back("item_id", std::make_shared<StringValue>("SKU-1"));
  item.emplace_back("price", std::make_shared<DoubleValue>(19.99));
  parameters["items"] = std::make_shared<ListValue>(
      std::vector<std::shared_ptr<Value>>{std::make_shared<ParameterListValue>(item)});
  return parameters;
}

}  // namespace vernalo::bench
