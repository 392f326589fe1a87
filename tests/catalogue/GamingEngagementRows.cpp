// Conformance rows of the gaming, engagement, revenue, search, other-activity and app-lifecycle
// classes (see CatalogueRows.hpp for what each row promises).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vernalo/catalogue/AppLifecycle.hpp>
#include <vernalo/catalogue/GamingCurrency.hpp>
#include <vernalo/catalogue/GamingProgress.hpp>
#include <vernalo/catalogue/OtherActivity.hpp>
#include <vernalo/catalogue/Revenue.hpp>
#include <vernalo/catalogue/ScreenEvents.hpp>
#include <vernalo/catalogue/SearchPromotion.hpp>
#include <vernalo/catalogue/UserEngagement.hpp>

#include "catalogue/CatalogueRows.hpp"

namespace vernalo::catalogue_test {

namespace {

// The two screen classes read their properties back from JSON members of their own, not from the
// parameter list: a decoded copy keeps its properties whatever the parameters hold.
void addScreenRows(std::vector<CatalogueRow>& rows) {
  {
    // The enclosing braces give each row a scope of its own, so the name row can be reused in the
    // next block and a field set for one class can't leak into another. Whatever a block leaves
    // unset keeps the default of CatalogueRow.
    CatalogueRow row;
    row.className = "VernaloEventOtherScreenView";
    // The wire name is spelled out by hand, not derived from the class name, so the two have to be
    // kept in step whenever one of them changes.
    row.wireName = "screen_view";
    // Each entry pairs a wire key with the property name it stands for, then gives the value's
    // kind and whether it must be present. The second column has to match the names used in
    // row.properties and row.setters below: here "screen_name" on the wire is "screenName" in both
    // of those.
    row.keys = {
        {"screen_name", "screenName", ValueClass::String, Presence::Required},
        {"screen_class", "screenClass", ValueClass::String, Presence::Required},
    };
    // One lambda fills all three factory slots, because both properties are required and there is
    // no optional to leave out or blank. The assignment runs from right to left: empty receives
    // the lambda first, then absent, then full. If the class gained an optional argument, the
    // chain would have to be split into three different factories.
    row.full = row.absent = row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherScreenView>("CartViewController", "Cart", custom);
    };
    // The template argument must name the same class that the factories build. The casts in
    // row.properties and row.setters rely on it when they are given a decoded event instead of a
    // constructed one.
    row.decode = decoderFor<VernaloEventOtherScreenView>();
    // Reads the getters into a JSON object under the property names, so two events can be compared
    // without knowing their class. The static_cast has no runtime check: passing an event of
    // another class is undefined behaviour, so this must get events made by this row's own
    // factories or decoder.
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventOtherScreenView&>(event);
      json::Json out = json::Json::object();
      out["screenClass"] = view(e.screenClass());
      out["screenName"] = view(e.screenName());
      return out;
    };
    // A setter entry is a property name plus a function that overwrites that property on an
    // existing event. The new text "changed" differs from both "CartViewController" and "Cart", so
    // a setter that did nothing, or one that wrote to the other property, would show up in the
    // output of row.properties.
    row.setters.emplace_back("screenClass", [](Event& event) {
      static_cast<VernaloEventOtherScreenView&>(event).setScreenClass("changed");
    });
    row.setters.emplace_back("screenName", [](Event& event) {
      static_cast<VernaloEventOtherScreenView&>(event).setScreenName("changed");
    });
    // Moving hands the strings, key list and callables to the vector without copying them. The
    // local row is in a moved-from state afterwards, so this has to stay the last statement of the
    // block; a field set after it would never reach the list.
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventOtherScreenTime";
    row.wireName = "screen_time";
    // Same two text keys as the screen_view row, plus a whole-number one. The duration is listed
    // last here, and the factory also passes it as the last value before the custom parameters.
    row.keys = {
        {"screen_name", "screenName", ValueClass::String, Presence::Required},
        {"screen_class", "screenClass", ValueClass::String, Presence::Required},
        {"duration", "duration", ValueClass::Long, Presence::Required},
    };
    // Again one factory serves all three slots, since duration is required as well. The literal is
    // written as std::int64_t{12000} because make_unique deduces its argument types: this way a
    // 64-bit value is forwarded to the constructor rather than a plain int.
    row.full = row.absent = row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherScreenTime>("CartViewController", "Cart",
                                                           std::int64_t{12000}, custom);
    };
    row.decode = decoderFor<VernaloEventOtherScreenTime>();
    // The JSON object is keyed by property name, so the order of these assignments doesn't have to
    // follow the order of the key list, where the screen name comes first. What matters is that
    // each of the three names appears with the right getter.
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventOtherScreenTime&>(event);
      json::Json out = json::Json::object();
      out["screenClass"] = view(e.screenClass());
      out["screenName"] = view(e.screenName());
      out["duration"] = view(e.duration());
      return out;
    };
    row.setters.emplace_back("screenClass", [](Event& event) {
      static_cast<VernaloEventOtherScreenTime&>(event).setScreenClass("changed");
    });
    row.setters.emplace_back("screenName", [](Event& event) {
      static_cast<VernaloEventOtherScreenTime&>(event).setScreenName("changed");
    });
    // Uses 99, which differs from the 12000 given at construction. The result is therefore visible
    // in row.properties: duration goes from 12000 to 99 while the two texts stay as they were.
    row.setters.emplace_back("duration", [](Event& event) {
      static_cast<VernaloEventOtherScreenTime&>(event).setDuration(std::int64_t{99});
    });
    rows.push_back(std::move(row));
  }
}

// Appends seven rows for classes that carry no data. Each has an empty key list, a factory without
// arguments, an empty property object and no setters, so the rows differ in the class, its name
// and the wire name alone. A lifecycle class that gained a property would no longer fit this shape
// and would need the form used in addTypedRows.
void addLifecycleRows(std::vector<CatalogueRow>& rows) {
  {
    CatalogueRow row;
    row.className = "VernaloEventUserEngagementAppDidFinishLaunching";
    row.wireName = "app_did_finish_launching";
    // The map parameter is unnamed because the constructor takes nothing, yet it must stay in the
    // signature so that the lambda fits the same factory slots as the other rows. Anything a
    // caller passes in it is dropped.
    row.full = row.absent = row.empty = [](const ParameterMap&) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementAppDidFinishLaunching>();
    };
    row.decode = decoderFor<VernaloEventUserEngagementAppDidFinishLaunching>();
    // Returns an empty JSON object rather than a JSON null, so a comparison with another event of
    // this class sees the same kind of value as for classes that do have properties.
    row.properties = [](const Event&) { return json::Json::object(); };
    // Tells users of the row that custom parameters have no effect here. Without it a check that
    // passes some and looks for them on the event would fail, because the factory above discards
    // its argument. The screen and typed rows leave this flag at its default.
    row.takesCustomParameters = false;
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventUserEngagementAppDidBecomeActive";
    // The wire name follows the tail of the class name in snake case: AppDidBecomeActive gives
    // app_did_become_active. The seven lifecycle rows all keep this pattern, unlike some of the
    // typed rows further down.
    row.wireName = "app_did_become_active";
    row.full = row.absent = row.empty = [](const ParameterMap&) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementAppDidBecomeActive>();
    };
    // The decoder is bound to this class explicitly. The lifecycle blocks are near copies of each
    // other, so when one is duplicated for a new event the class has to be changed in three
    // places: the name string, the factory and this template argument.
    row.decode = decoderFor<VernaloEventUserEngagementAppDidBecomeActive>();
    row.properties = [](const Event&) { return json::Json::object(); };
    row.takesCustomParameters = false;
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventUserEngagementAppWillResignActive";
    row.wireName = "app_will_resign_active";
    // With no arguments at all, the full, absent and empty forms of the event can't differ, so one
    // lambda stands for the three of them.
    row.full = row.absent = row.empty = [](const ParameterMap&) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementAppWillResignActive>();
    };
    row.decode = decoderFor<VernaloEventUserEngagementAppWillResignActive>();
    row.properties = [](const Event&) { return json::Json::object(); };
    // Has to be repeated in every lifecycle block, because each block starts from a fresh
    // CatalogueRow and nothing set in an earlier one carries over.
    row.takesCustomParameters = false;
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventUserEngagementAppDidEnterBackground";
    row.wireName = "app_did_enter_background";
    // The result is converted from a pointer to the concrete class into std::unique_ptr<Event>,
    // which is why the return type is stated: without it the lambda would return a differently
    // typed pointer.
    row.full = row.absent = row.empty = [](const ParameterMap&) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementAppDidEnterBackground>();
    };
    row.decode = decoderFor<VernaloEventUserEngagementAppDidEnterBackground>();
    // The event parameter is unnamed and no cast is made, so unlike the functions in the typed
    // rows this one doesn't depend on which class the event has.
    row.properties = [](const Event&) { return json::Json::object(); };
    row.takesCustomParameters = false;
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventUserEngagementAppWillEnterForeground";
    row.wireName = "app_will_enter_foreground";
    // Ignores the custom map just as the other lifecycle factories do; the flag set further down
    // in this block has to agree with that.
    row.full = row.absent = row.empty = [](const ParameterMap&) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementAppWillEnterForeground>();
    };
    row.decode = decoderFor<VernaloEventUserEngagementAppWillEnterForeground>();
    row.properties = [](const Event&) { return json::Json::object(); };
    row.takesCustomParameters = false;
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventUserEngagementAppDidReceiveMemoryWarning";
    row.wireName = "app_did_receive_memory_warning";
    // The unique_ptr passes ownership of the new event to the caller, and each call builds a new
    // one, so events from the full, absent and empty slots never share an object even though the
    // slots hold the same lambda.
    row.full = row.absent = row.empty = [](const ParameterMap&) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementAppDidReceiveMemoryWarning>();
    };
    row.decode = decoderFor<VernaloEventUserEngagementAppDidReceiveMemoryWarning>();
    row.properties = [](const Event&) { return json::Json::object(); };
    row.takesCustomParameters = false;
    // No setters were added before the move, so the setter list is empty, which matches the empty
    // property object.
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventUserEngagementAppWillTerminate";
    row.wireName = "app_will_terminate";
    row.full = row.absent = row.empty = [](const ParameterMap&) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementAppWillTerminate>();
    };
    row.decode = decoderFor<VernaloEventUserEngagementAppWillTerminate>();
    row.properties = [](const Event&) { return json::Json::object(); };
    // Goes together with the unnamed map in the factory above: if this class ever accepted custom
    // parameters, the factory would have to forward them and this line would have to go.
    row.takesCustomParameters = false;
    rows.push_back(std::move(row));
  }
}

// Appends 28 rows for classes with named properties: three for revenue, eight for gaming, seven
// for other activity, four for search and promotion and six for user engagement. Required texts
// are built as "full-" plus the property name and optional ones as "opt-" plus the name, so a
// value that lands in the wrong property can be recognised by its text. Three of the rows also set
// withItems, because their classes hold an item list.
void addTypedRows(std::vector<CatalogueRow>& rows) {
  {
    CatalogueRow row;
    row.className = "VernaloEventRevenueAdImpressionRevenue";
    row.wireName = "ad_impression_revenue";
    // Wire keys and property names differ here in more than case: "payment_amount" is the property
    // amount, "payment_currency" is currency and "ad_network" is source. The list also puts
    // ad_network before format, while the constructor takes format first.
    row.keys = {
        {"payment_amount", "amount", ValueClass::Double, Presence::Required},
        {"payment_currency", "currency", ValueClass::String, Presence::Required},
        {"platform", "platform", ValueClass::String, Presence::Required},
        {"ad_network", "source", ValueClass::String, Presence::Required},
        {"format", "format", ValueClass::String, Presence::Optional},
        {"unit_id", "unitId", ValueClass::String, Presence::Optional},
    };
    // The optional format sits between the required platform and source in the constructor, so the
    // arguments don't run required first, optional last. Since the texts carry the property name,
    // mixing up source and format would show as "full-source" appearing under format.
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventRevenueAdImpressionRevenue>(
          12.5, "full-currency", "full-platform", std::optional<std::string>("opt-format"),
          "full-source", std::optional<std::string>("opt-unitId"), custom);
    };
    // Both optionals are passed as std::nullopt, and the required values stay the same as in
    // row.full. Each nullopt has to be written out in its position, the fourth and the sixth,
    // because the arguments are matched by place.
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventRevenueAdImpressionRevenue>(
          12.5, "full-currency", "full-platform", std::nullopt, "full-source", std::nullopt,
          custom);
    };
    // An optional holding "" is not the same as std::nullopt: has_value() is true and the text has
    // length zero. Keeping this apart from row.absent lets the two cases be checked separately,
    // even where the catalogue might treat them alike.
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventRevenueAdImpressionRevenue>(
          12.5, "full-currency", "full-platform", std::optional<std::string>(""), "full-source",
          std::optional<std::string>(""), custom);
    };
    row.decode = decoderFor<VernaloEventRevenueAdImpressionRevenue>();
    // Each of the six properties gets an entry, whether or not its optional holds a value, because
    // the assignments are unconditional. An absent format therefore still goes through view and
    // isn't skipped.
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventRevenueAdImpressionRevenue&>(event);
      json::Json out = json::Json::object();
      out["amount"] = view(e.amount());
      out["currency"] = view(e.currency());
      out["platform"] = view(e.platform());
      out["format"] = view(e.format());
      out["source"] = view(e.source());
      out["unitId"] = view(e.unitId());
      return out;
    };
    // The new amount 99.25 differs from the 12.5 used by all three factories. Both numbers are
    // exact in binary floating point (12.5 is 25/2 and 99.25 is 397/4), so an equality comparison
    // isn't disturbed by rounding.
    row.setters.emplace_back("amount", [](Event& event) {
      static_cast<VernaloEventRevenueAdImpressionRevenue&>(event).setAmount(99.25);
    });
    row.setters.emplace_back("currency", [](Event& event) {
      static_cast<VernaloEventRevenueAdImpressionRevenue&>(event).setCurrency("changed");
    });
    row.setters.emplace_back("platform", [](Event& event) {
      static_cast<VernaloEventRevenueAdImpressionRevenue&>(event).setPlatform("changed");
    });
    // The optional is built explicitly around the text. Applied to an event from row.absent this
    // turns a missing format into a present one; applied to one from row.full it replaces
    // "opt-format".
    row.setters.emplace_back("format", [](Event& event) {
      static_cast<VernaloEventRevenueAdImpressionRevenue&>(event).setFormat(
          std::optional<std::string>("changed"));
    });
    // Named after the property, source, and not after its wire key ad_network. The setter names
    // follow the second column of the key list throughout.
    row.setters.emplace_back("source", [](Event& event) {
      static_cast<VernaloEventRevenueAdImpressionRevenue&>(event).setSource("changed");
    });
    row.setters.emplace_back("unitId", [](Event& event) {
      static_cast<VernaloEventRevenueAdImpressionRevenue&>(event).setUnitId(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventRevenueInAppPurchase";
    row.wireName = "in_app_purchase";
    // The property called cost is written as "payment_amount", the same wire key that the ad
    // revenue row maps to amount. A wire key's meaning is therefore tied to its row and can't be
    // looked up by key alone.
    row.keys = {
        {"quantity", "quantity", ValueClass::Double, Presence::Required},
        {"payment_amount", "cost", ValueClass::Double, Presence::Required},
        {"payment_currency", "currency", ValueClass::String, Presence::Required},
        {"product_name", "productName", ValueClass::String, Presence::Required},
        {"product_id", "productId", ValueClass::String, Presence::Required},
        {"receipt_info", "receiptInfo", ValueClass::String, Presence::Optional},
    };
    // Quantity and cost are both doubles and stand next to each other, so the compiler can't
    // notice if they are exchanged. They get different values for that reason to be visible:
    // quantity is 12.5 and cost is 13.5.
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventRevenueInAppPurchase>(
          12.5, 13.5, "full-currency", "full-productName", "full-productId",
          std::optional<std::string>("opt-receiptInfo"), custom);
    };
    // Receipt info is the single optional of this class, so the required five arguments are the
    // same as in row.full and just the sixth becomes std::nullopt.
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventRevenueInAppPurchase>(
          12.5, 13.5, "full-currency", "full-productName", "full-productId", std::nullopt, custom);
    };
    // Differs from row.absent in the sixth argument alone: the receipt is present but has no
    // characters.
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventRevenueInAppPurchase>(
          12.5, 13.5, "full-currency", "full-productName", "full-productId",
          std::optional<std::string>(""), custom);
    };
    row.decode = decoderFor<VernaloEventRevenueInAppPurchase>();
    // Quantity and cost are reported under separate names, which is what makes the 12.5 and 13.5
    // from the factories distinguishable: an exchange inside the class would give quantity 13.5
    // and cost 12.5.
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventRevenueInAppPurchase&>(event);
      json::Json out = json::Json::object();
      out["quantity"] = view(e.quantity());
      out["cost"] = view(e.cost());
      out["currency"] = view(e.currency());
      out["productName"] = view(e.productName());
      out["productId"] = view(e.productId());
      out["receiptInfo"] = view(e.receiptInfo());
      return out;
    };
    // Sets 99.25, the same value the cost setter uses. The two can still be told apart, because
    // applying this one should leave cost at 13.5.
    row.setters.emplace_back("quantity", [](Event& event) {
      static_cast<VernaloEventRevenueInAppPurchase&>(event).setQuantity(99.25);
    });
    row.setters.emplace_back("cost", [](Event& event) {
      static_cast<VernaloEventRevenueInAppPurchase&>(event).setCost(99.25);
    });
    row.setters.emplace_back("currency", [](Event& event) {
      static_cast<VernaloEventRevenueInAppPurchase&>(event).setCurrency("changed");
    });
    row.setters.emplace_back("productName", [](Event& event) {
      static_cast<VernaloEventRevenueInAppPurchase&>(event).setProductName("changed");
    });
    row.setters.emplace_back("productId", [](Event& event) {
      static_cast<VernaloEventRevenueInAppPurchase&>(event).setProductId("changed");
    });
    // Wraps the text in an optional because the property is optional; the five setters above pass
    // plain values for their required properties.
    row.setters.emplace_back("receiptInfo", [](Event& event) {
      static_cast<VernaloEventRevenueInAppPurchase&>(event).setReceiptInfo(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventRevenuePurchase";
    row.wireName = "purchase";
    // Here the wire key "payment_type" belongs to the property paymentMethod. The item list is a
    // required entry with a value class of its own, so it stays filled in all three factories
    // below.
    row.keys = {
        {"payment_currency", "currency", ValueClass::String, Presence::Required},
        {"payment_type", "paymentMethod", ValueClass::String, Presence::Required},
        {"affiliation", "affiliation", ValueClass::String, Presence::Optional},
        {"coupon", "coupon", ValueClass::String, Presence::Optional},
        {"transaction_id", "transactionId", ValueClass::String, Presence::Optional},
        {"items", "items", ValueClass::ItemList, Presence::Required},
    };
    // Three optional texts of the same type follow one another, so their order can't be checked by
    // the compiler. The names inside the values do that job: "opt-coupon" showing up under
    // affiliation would reveal an exchange.
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventRevenuePurchase>(
          "full-currency", "full-paymentMethod", std::optional<std::string>("opt-affiliation"),
          std::optional<std::string>("opt-coupon"), std::optional<std::string>("opt-transactionId"),
          sampleItems(), custom);
    };
    // Drops the three optional texts together and keeps the items, since those are required. There
    // is no factory here for a mix, such as a coupon without a transaction id.
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventRevenuePurchase>("full-currency", "full-paymentMethod",
                                                           std::nullopt, std::nullopt, std::nullopt,
                                                           sampleItems(), custom);
    };
    // Blanks the optional texts but not the item list. An empty list isn't covered by this
    // factory; row.withItems below can build one by being given an empty vector.
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventRevenuePurchase>(
          "full-currency", "full-paymentMethod", std::optional<std::string>(""),
          std::optional<std::string>(""), std::optional<std::string>(""), sampleItems(), custom);
    };
    row.decode = decoderFor<VernaloEventRevenuePurchase>();
    // Builds the event around a list chosen by the caller, with the other arguments as in row.full
    // and no custom parameters. The items are then the one thing that varies between two events
    // made this way. Rows whose class has no item list leave this field unset.
    row.withItems = [](const std::vector<VernaloItem>& items) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventRevenuePurchase>(
          "full-currency", "full-paymentMethod", std::optional<std::string>("opt-affiliation"),
          std::optional<std::string>("opt-coupon"), std::optional<std::string>("opt-transactionId"),
          items, ParameterMap{});
    };
    // The item list is passed through view like the scalar properties, so a change inside an item
    // can show up in the comparison as well as a change in the number of items.
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventRevenuePurchase&>(event);
      json::Json out = json::Json::object();
      out["currency"] = view(e.currency());
      out["paymentMethod"] = view(e.paymentMethod());
      out["affiliation"] = view(e.affiliation());
      out["coupon"] = view(e.coupon());
      out["transactionId"] = view(e.transactionId());
      out["items"] = view(e.items());
      return out;
    };
    row.setters.emplace_back("currency", [](Event& event) {
      static_cast<VernaloEventRevenuePurchase&>(event).setCurrency("changed");
    });
    row.setters.emplace_back("paymentMethod", [](Event& event) {
      static_cast<VernaloEventRevenuePurchase&>(event).setPaymentMethod("changed");
    });
    row.setters.emplace_back("affiliation", [](Event& event) {
      static_cast<VernaloEventRevenuePurchase&>(event).setAffiliation(
          std::optional<std::string>("changed"));
    });
    row.setters.emplace_back("coupon", [](Event& event) {
      static_cast<VernaloEventRevenuePurchase&>(event).setCoupon(
          std::optional<std::string>("changed"));
    });
    row.setters.emplace_back("transactionId", [](Event& event) {
      static_cast<VernaloEventRevenuePurchase&>(event).setTransactionId(
          std::optional<std::string>("changed"));
    });
    // Replaces the list by one holding a single element, a copy of the first sample item. This
    // needs sampleItems() to return at least one item, as front() on an empty vector is undefined
    // behaviour. The copy is made within the same full expression, so it doesn't matter if
    // sampleItems() returns a temporary.
    row.setters.emplace_back("items", [](Event& event) {
      static_cast<VernaloEventRevenuePurchase&>(event).setItems(
          std::vector<VernaloItem>{sampleItems().front()});
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventGamingLevelStart";
    row.wireName = "level_start";
    // Level name is the sole property and it is required, which is why the three factories below
    // build identical events.
    row.keys = {
        {"level_name", "levelName", ValueClass::String, Presence::Required},
    };
    // The text literal is forwarded as a character array and turned into the property's type by
    // the constructor, so no explicit std::string is needed. The optionals in other rows are
    // wrapped by hand to make plain that they hold a value.
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingLevelStart>("full-levelName", custom);
    };
    // Has the same body as row.full, as there is no optional to leave out. The slot is still
    // filled, so code that walks over the rows can call it without testing for an unset function.
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingLevelStart>("full-levelName", custom);
    };
    // Leaves the required text filled: the empty form concerns optional values and doesn't blank a
    // required one. An event with an empty level name is therefore not produced by this row.
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingLevelStart>("full-levelName", custom);
    };
    row.decode = decoderFor<VernaloEventGamingLevelStart>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventGamingLevelStart&>(event);
      json::Json out = json::Json::object();
      out["levelName"] = view(e.levelName());
      return out;
    };
    row.setters.emplace_back("levelName", [](Event& event) {
      static_cast<VernaloEventGamingLevelStart&>(event).setLevelName("changed");
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventGamingLevelEnd";
    row.wireName = "level_end";
    // Success is declared as text, not as a truth value, so the factories pass "full-success" and
    // the setter passes "changed". A caller can't tell from this row which texts are usual in
    // practice.
    row.keys = {
        {"level_name", "levelName", ValueClass::String, Presence::Required},
        {"success", "success", ValueClass::String, Presence::Required},
    };
    // Both arguments are required texts in neighbouring places. If they were exchanged, levelName
    // would read "full-success", which makes the mistake visible in row.properties.
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingLevelEnd>("full-levelName", "full-success", custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingLevelEnd>("full-levelName", "full-success", custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingLevelEnd>("full-levelName", "full-success", custom);
    };
    row.decode = decoderFor<VernaloEventGamingLevelEnd>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventGamingLevelEnd&>(event);
      json::Json out = json::Json::object();
      out["levelName"] = view(e.levelName());
      out["success"] = view(e.success());
      return out;
    };
    row.setters.emplace_back("levelName", [](Event& event) {
      static_cast<VernaloEventGamingLevelEnd&>(event).setLevelName("changed");
    });
    // Changes success alone. On an event from row.full, levelName should still read
    // "full-levelName" afterwards.
    row.setters.emplace_back("success", [](Event& event) {
      static_cast<VernaloEventGamingLevelEnd&>(event).setSuccess("changed");
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventGamingLevelUp";
    row.wireName = "level_up";
    // Level is a required whole number and character an optional text. The post_score row uses the
    // same two wire keys, but there level is optional, so the presence column can't be copied from
    // one row to the other.
    row.keys = {
        {"level", "level", ValueClass::Long, Presence::Required},
        {"character", "character", ValueClass::String, Presence::Optional},
    };
    // The number comes first and is written as std::int64_t{7} so that make_unique forwards a
    // 64-bit value. It is the same 7 in all three factories, which leaves character as the one
    // difference between them.
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingLevelUp>(
          std::int64_t{7}, std::optional<std::string>("opt-character"), custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingLevelUp>(std::int64_t{7}, std::nullopt, custom);
    };
    // The number stays 7 and the character is present with no text in it. A whole number has no
    // empty form, so the distinction between absent and empty applies to the text alone.
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingLevelUp>(std::int64_t{7},
                                                         std::optional<std::string>(""), custom);
    };
    row.decode = decoderFor<VernaloEventGamingLevelUp>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventGamingLevelUp&>(event);
      json::Json out = json::Json::object();
      out["level"] = view(e.level());
      out["character"] = view(e.character());
      return out;
    };
    // Goes from 7 to 99. The explicit 64-bit type matches how the factories write the value.
    row.setters.emplace_back("level", [](Event& event) {
      static_cast<VernaloEventGamingLevelUp&>(event).setLevel(std::int64_t{99});
    });
    row.setters.emplace_back("character", [](Event& event) {
      static_cast<VernaloEventGamingLevelUp&>(event).setCharacter(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventGamingPostScore";
    row.wireName = "post_score";
    // Score and level are both whole numbers, the first required and the second optional, and the
    // constructor takes them in the order of this list.
    row.keys = {
        {"score", "score", ValueClass::Long, Presence::Required},
        {"level", "level", ValueClass::Long, Presence::Optional},
        {"character", "character", ValueClass::String, Presence::Optional},
    };
    // Score is 7 and level is 41, chosen different so that an exchange would be seen: the
    // properties should read score 7 and level 41, never the reverse. The level has to be wrapped
    // in an optional, the score doesn't.
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingPostScore>(
          std::int64_t{7}, std::optional<std::int64_t>(41),
          std::optional<std::string>("opt-character"), custom);
    };
    // The two std::nullopt arguments stand for different types: the first becomes an empty
    // optional number and the second an empty optional text. Each takes its type from its place in
    // the constructor.
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingPostScore>(std::int64_t{7}, std::nullopt,
                                                           std::nullopt, custom);
    };
    // Level is std::nullopt here as in row.absent, because a number can't be present and empty at
    // once. The two factories therefore differ in character alone, which is absent in one and ""
    // in the other.
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingPostScore>(std::int64_t{7}, std::nullopt,
                                                           std::optional<std::string>(""), custom);
    };
    row.decode = decoderFor<VernaloEventGamingPostScore>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventGamingPostScore&>(event);
      json::Json out = json::Json::object();
      out["score"] = view(e.score());
      out["level"] = view(e.level());
      out["character"] = view(e.character());
      return out;
    };
    row.setters.emplace_back("score", [](Event& event) {
      static_cast<VernaloEventGamingPostScore&>(event).setScore(std::int64_t{99});
    });
    // Wraps 99 in an optional, while the score setter above passes a bare number. Applied to an
    // event from row.absent or row.empty, it gives a level to an event that had none.
    row.setters.emplace_back("level", [](Event& event) {
      static_cast<VernaloEventGamingPostScore&>(event).setLevel(std::optional<std::int64_t>(99));
    });
    row.setters.emplace_back("character", [](Event& event) {
      static_cast<VernaloEventGamingPostScore&>(event).setCharacter(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventGamingUnlockAchievement";
    // The wire name turns the words of the class name around: UnlockAchievement is sent as
    // "achievement_unlocked". Rebuilding it from the class name would give a different event name.
    row.wireName = "achievement_unlocked";
    row.keys = {
        {"id", "id", ValueClass::String, Presence::Required},
        {"achievement_name", "achievementName", ValueClass::String, Presence::Required},
    };
    // Both arguments are required texts, so the id and the name are told apart by their content:
    // "full-id" and "full-achievementName".
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingUnlockAchievement>("full-id",
                                                                   "full-achievementName", custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingUnlockAchievement>("full-id",
                                                                   "full-achievementName", custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingUnlockAchievement>("full-id",
                                                                   "full-achievementName", custom);
    };
    row.decode = decoderFor<VernaloEventGamingUnlockAchievement>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventGamingUnlockAchievement&>(event);
      json::Json out = json::Json::object();
      out["id"] = view(e.id());
      out["achievementName"] = view(e.achievementName());
      return out;
    };
    // The property id has the same spelling on the wire and in the code, unlike its neighbour,
    // where achievementName stands for "achievement_name".
    row.setters.emplace_back("id", [](Event& event) {
      static_cast<VernaloEventGamingUnlockAchievement&>(event).setId("changed");
    });
    row.setters.emplace_back("achievementName", [](Event& event) {
      static_cast<VernaloEventGamingUnlockAchievement&>(event).setAchievementName("changed");
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventGamingEarnVirtualCurrency";
    row.wireName = "earn_virtual_currency";
    // This class writes its number as "amount" and its currency as "currency_name", whereas the
    // revenue rows use "payment_amount" and "payment_currency". The property name amount is shared
    // with the ad revenue row although the wire keys differ.
    row.keys = {
        {"amount", "amount", ValueClass::Double, Presence::Required},
        {"currency_name", "currencyName", ValueClass::String, Presence::Required},
    };
    // The amount 12.5 has a fractional part, so a path that cut the value down to a whole number
    // would turn it into 12 and be noticed.
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingEarnVirtualCurrency>(12.5, "full-currencyName",
                                                                     custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingEarnVirtualCurrency>(12.5, "full-currencyName",
                                                                     custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingEarnVirtualCurrency>(12.5, "full-currencyName",
                                                                     custom);
    };
    row.decode = decoderFor<VernaloEventGamingEarnVirtualCurrency>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventGamingEarnVirtualCurrency&>(event);
      json::Json out = json::Json::object();
      out["amount"] = view(e.amount());
      out["currencyName"] = view(e.currencyName());
      return out;
    };
    // The replacement 99.25 is fractional too, so the setter path is checked for the same loss as
    // the construction path.
    row.setters.emplace_back("amount", [](Event& event) {
      static_cast<VernaloEventGamingEarnVirtualCurrency&>(event).setAmount(99.25);
    });
    row.setters.emplace_back("currencyName", [](Event& event) {
      static_cast<VernaloEventGamingEarnVirtualCurrency&>(event).setCurrencyName("changed");
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventGamingEarnJoinGroup";
    // The class name says EarnJoinGroup but the wire name is just "join_group". The class is used
    // here as it is spelled, and the wire name must not be lengthened to match it.
    row.wireName = "join_group";
    row.keys = {
        {"id", "id", ValueClass::String, Presence::Required},
        {"group_name", "groupName", ValueClass::String, Presence::Required},
    };
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingEarnJoinGroup>("full-id", "full-groupName", custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingEarnJoinGroup>("full-id", "full-groupName", custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingEarnJoinGroup>("full-id", "full-groupName", custom);
    };
    row.decode = decoderFor<VernaloEventGamingEarnJoinGroup>();
    // Two entries, as in the key list: id under its own name and groupName for the wire key
    // "group_name".
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventGamingEarnJoinGroup&>(event);
      json::Json out = json::Json::object();
      out["id"] = view(e.id());
      out["groupName"] = view(e.groupName());
      return out;
    };
    row.setters.emplace_back("id", [](Event& event) {
      static_cast<VernaloEventGamingEarnJoinGroup&>(event).setId("changed");
    });
    row.setters.emplace_back("groupName", [](Event& event) {
      static_cast<VernaloEventGamingEarnJoinGroup&>(event).setGroupName("changed");
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventGamingSpendVirtualCurrency";
    row.wireName = "spend_virtual_currency";
    // The first two keys are those of the earn_virtual_currency row. The items are added as an
    // optional list, unlike in the purchase and select_item rows, where the list is required.
    row.keys = {
        {"amount", "amount", ValueClass::Double, Presence::Required},
        {"currency_name", "currencyName", ValueClass::String, Presence::Required},
        {"items", "items", ValueClass::ItemList, Presence::Optional},
    };
    // The optional's type is spelled out around sampleItems(), which makes it plain that a present
    // list is being passed. It uses the same sample list as the purchase row.
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingSpendVirtualCurrency>(
          12.5, "full-currencyName", std::optional<std::vector<VernaloItem>>(sampleItems()),
          custom);
    };
    // Here the list itself is missing, which can't happen in the purchase or select_item rows,
    // since their items are required.
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingSpendVirtualCurrency>(12.5, "full-currencyName",
                                                                      std::nullopt, custom);
    };
    // Passes a list that is present and has no elements, as opposed to the missing one in
    // row.absent. The inner vector type is written in full because make_unique can't deduce a type
    // from a bare pair of braces, and because empty braces could also be taken to mean an empty
    // optional.
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingSpendVirtualCurrency>(
          12.5, "full-currencyName",
          std::optional<std::vector<VernaloItem>>(std::vector<VernaloItem>{}), custom);
    };
    row.decode = decoderFor<VernaloEventGamingSpendVirtualCurrency>();
    // The list is wrapped in an optional even when the caller hands in an empty vector, so this
    // always builds an event whose items are present. To get one without items, row.absent has to
    // be used.
    row.withItems = [](const std::vector<VernaloItem>& items) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventGamingSpendVirtualCurrency>(
          12.5, "full-currencyName", std::optional<std::vector<VernaloItem>>(items),
          ParameterMap{});
    };
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventGamingSpendVirtualCurrency&>(event);
      json::Json out = json::Json::object();
      out["amount"] = view(e.amount());
      out["currencyName"] = view(e.currencyName());
      out["items"] = view(e.items());
      return out;
    };
    row.setters.emplace_back("amount", [](Event& event) {
      static_cast<VernaloEventGamingSpendVirtualCurrency&>(event).setAmount(99.25);
    });
    row.setters.emplace_back("currencyName", [](Event& event) {
      static_cast<VernaloEventGamingSpendVirtualCurrency&>(event).setCurrencyName("changed");
    });
    // Wraps a one-element list, where the purchase setter passes the bare vector. On an event from
    // row.absent this makes the missing list appear; on one from row.empty it takes the list from
    // zero elements to one.
    row.setters.emplace_back("items", [](Event& event) {
      static_cast<VernaloEventGamingSpendVirtualCurrency&>(event).setItems(
          std::optional<std::vector<VernaloItem>>(std::vector<VernaloItem>{sampleItems().front()}));
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventOtherPasswordChanged";
    row.wireName = "password_changed";
    // The property source keeps its own name on the wire here, while in the ad revenue row the
    // property source is written as "ad_network".
    row.keys = {
        {"source", "source", ValueClass::String, Presence::Required},
    };
    // The three factories of this row build the same event, since its one property is required.
    // Their bodies are written out separately rather than chained as in the screen rows; the
    // effect is the same.
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherPasswordChanged>("full-source", custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherPasswordChanged>("full-source", custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherPasswordChanged>("full-source", custom);
    };
    row.decode = decoderFor<VernaloEventOtherPasswordChanged>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventOtherPasswordChanged&>(event);
      json::Json out = json::Json::object();
      out["source"] = view(e.source());
      return out;
    };
    row.setters.emplace_back("source", [](Event& event) {
      static_cast<VernaloEventOtherPasswordChanged&>(event).setSource("changed");
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventOtherProfileUpdated";
    row.wireName = "profile_updated";
    // Same key as the password_changed row, so the two rows differ in their class and wire name. A
    // mistaken class in one of them would still compile, because both classes offer the same
    // constructor shape, getter and setter name.
    row.keys = {
        {"source", "source", ValueClass::String, Presence::Required},
    };
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherProfileUpdated>("full-source", custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherProfileUpdated>("full-source", custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherProfileUpdated>("full-source", custom);
    };
    // Must name the profile class and not its near twin above. Were the wrong one named, the casts
    // below would treat an object of one class as the other, which is undefined behaviour even
    // though the two look alike.
    row.decode = decoderFor<VernaloEventOtherProfileUpdated>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventOtherProfileUpdated&>(event);
      json::Json out = json::Json::object();
      out["source"] = view(e.source());
      return out;
    };
    row.setters.emplace_back("source", [](Event& event) {
      static_cast<VernaloEventOtherProfileUpdated&>(event).setSource("changed");
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventOtherSelectItem";
    row.wireName = "select_item";
    // The item list is last here but is the first argument of the constructor. The id and the name
    // are both optional, which makes the required items the sole part that an event of this class
    // can't lack.
    row.keys = {
        {"id", "id", ValueClass::String, Presence::Optional},
        {"item_name", "itemName", ValueClass::String, Presence::Optional},
        {"items", "items", ValueClass::ItemList, Presence::Required},
    };
    // Items come first, then the two optional texts, then the custom map. The order is that of
    // row.properties and not that of the key list above.
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherSelectItem>(
          sampleItems(), std::optional<std::string>("opt-id"),
          std::optional<std::string>("opt-itemName"), custom);
    };
    // An event with nothing but its items and the custom parameters. The id is optional in this
    // class, whereas in the achievement, group and promotion rows it is required.
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherSelectItem>(sampleItems(), std::nullopt,
                                                           std::nullopt, custom);
    };
    // Id and item name are present and blank, while the items stay filled because they are
    // required.
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherSelectItem>(
          sampleItems(), std::optional<std::string>(""), std::optional<std::string>(""), custom);
    };
    row.decode = decoderFor<VernaloEventOtherSelectItem>();
    // The chosen list goes in first and the two optional texts are filled as in row.full, so
    // events from here differ from that one in the items and in carrying no custom parameters.
    row.withItems = [](const std::vector<VernaloItem>& items) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherSelectItem>(
          items, std::optional<std::string>("opt-id"), std::optional<std::string>("opt-itemName"),
          ParameterMap{});
    };
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventOtherSelectItem&>(event);
      json::Json out = json::Json::object();
      out["items"] = view(e.items());
      out["id"] = view(e.id());
      out["itemName"] = view(e.itemName());
      return out;
    };
    // Passes a bare vector since the list is required in this class, and again relies on the
    // sample list having a first element.
    row.setters.emplace_back("items", [](Event& event) {
      static_cast<VernaloEventOtherSelectItem&>(event).setItems(
          std::vector<VernaloItem>{sampleItems().front()});
    });
    row.setters.emplace_back("id", [](Event& event) {
      static_cast<VernaloEventOtherSelectItem&>(event).setId(std::optional<std::string>("changed"));
    });
    row.setters.emplace_back("itemName", [](Event& event) {
      static_cast<VernaloEventOtherSelectItem&>(event).setItemName(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventOtherStoreReviewCompleted";
    row.wireName = "store_review_completed";
    // The store_review_initiated row and both vote rows repeat these two entries. All four classes
    // take a required store name and an optional source, so a change to the common shape has to be
    // made four times.
    row.keys = {
        {"store_name", "storeName", ValueClass::String, Presence::Required},
        {"source", "source", ValueClass::String, Presence::Optional},
    };
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherStoreReviewCompleted>(
          "full-storeName", std::optional<std::string>("opt-source"), custom);
    };
    // Source is optional in this class, so std::nullopt is allowed; in the password, profile,
    // login and signup rows the property of the same name is required.
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherStoreReviewCompleted>("full-storeName", std::nullopt,
                                                                     custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherStoreReviewCompleted>(
          "full-storeName", std::optional<std::string>(""), custom);
    };
    row.decode = decoderFor<VernaloEventOtherStoreReviewCompleted>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventOtherStoreReviewCompleted&>(event);
      json::Json out = json::Json::object();
      out["storeName"] = view(e.storeName());
      out["source"] = view(e.source());
      return out;
    };
    row.setters.emplace_back("storeName", [](Event& event) {
      static_cast<VernaloEventOtherStoreReviewCompleted&>(event).setStoreName("changed");
    });
    // The text is wrapped in an optional, in contrast to the source setters of the password and
    // profile rows, which take it bare.
    row.setters.emplace_back("source", [](Event& event) {
      static_cast<VernaloEventOtherStoreReviewCompleted&>(event).setSource(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventOtherStoreReviewInitiated";
    // Differs from the previous row's wire name in its last word. The two events describe
    // different moments, so each needs a row of its own even though their contents have the same
    // shape.
    row.wireName = "store_review_initiated";
    row.keys = {
        {"store_name", "storeName", ValueClass::String, Presence::Required},
        {"source", "source", ValueClass::String, Presence::Optional},
    };
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherStoreReviewInitiated>(
          "full-storeName", std::optional<std::string>("opt-source"), custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherStoreReviewInitiated>("full-storeName", std::nullopt,
                                                                     custom);
    };
    // The required store name is kept and the source is present with length zero, which row.absent
    // doesn't cover.
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherStoreReviewInitiated>(
          "full-storeName", std::optional<std::string>(""), custom);
    };
    row.decode = decoderFor<VernaloEventOtherStoreReviewInitiated>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventOtherStoreReviewInitiated&>(event);
      json::Json out = json::Json::object();
      out["storeName"] = view(e.storeName());
      out["source"] = view(e.source());
      return out;
    };
    row.setters.emplace_back("storeName", [](Event& event) {
      static_cast<VernaloEventOtherStoreReviewInitiated&>(event).setStoreName("changed");
    });
    row.setters.emplace_back("source", [](Event& event) {
      static_cast<VernaloEventOtherStoreReviewInitiated&>(event).setSource(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventOtherVoteCompleted";
    row.wireName = "vote_completed";
    // The vote classes use the store keys too: the property is storeName and the wire key
    // "store_name", exactly as in the two rows before this one.
    row.keys = {
        {"store_name", "storeName", ValueClass::String, Presence::Required},
        {"source", "source", ValueClass::String, Presence::Optional},
    };
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherVoteCompleted>(
          "full-storeName", std::optional<std::string>("opt-source"), custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherVoteCompleted>("full-storeName", std::nullopt,
                                                              custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherVoteCompleted>(
          "full-storeName", std::optional<std::string>(""), custom);
    };
    row.decode = decoderFor<VernaloEventOtherVoteCompleted>();
    // Casts to the vote class before reading. Since the review classes have getters with the same
    // names, a wrong class in this cast would compile without complaint.
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventOtherVoteCompleted&>(event);
      json::Json out = json::Json::object();
      out["storeName"] = view(e.storeName());
      out["source"] = view(e.source());
      return out;
    };
    row.setters.emplace_back("storeName", [](Event& event) {
      static_cast<VernaloEventOtherVoteCompleted&>(event).setStoreName("changed");
    });
    row.setters.emplace_back("source", [](Event& event) {
      static_cast<VernaloEventOtherVoteCompleted&>(event).setSource(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventOtherVoteInitiated";
    row.wireName = "vote_initiated";
    row.keys = {
        {"store_name", "storeName", ValueClass::String, Presence::Required},
        {"source", "source", ValueClass::String, Presence::Optional},
    };
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherVoteInitiated>(
          "full-storeName", std::optional<std::string>("opt-source"), custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherVoteInitiated>("full-storeName", std::nullopt,
                                                              custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventOtherVoteInitiated>(
          "full-storeName", std::optional<std::string>(""), custom);
    };
    // Decoded events must be of the class this row constructs, so the template argument, the
    // factories and the casts below have to be changed together.
    row.decode = decoderFor<VernaloEventOtherVoteInitiated>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventOtherVoteInitiated&>(event);
      json::Json out = json::Json::object();
      out["storeName"] = view(e.storeName());
      out["source"] = view(e.source());
      return out;
    };
    row.setters.emplace_back("storeName", [](Event& event) {
      static_cast<VernaloEventOtherVoteInitiated&>(event).setStoreName("changed");
    });
    row.setters.emplace_back("source", [](Event& event) {
      static_cast<VernaloEventOtherVoteInitiated&>(event).setSource(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventSearchPromotionViewSearch";
    // The wire name is the single word "search", although the class name ends in ViewSearch. The
    // row after this one does keep the verb, with "view_search_results".
    row.wireName = "search";
    row.keys = {
        {"term", "term", ValueClass::String, Presence::Required},
    };
    // The search term is required, so an event without one isn't built here, and the other two
    // factories repeat this one.
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventSearchPromotionViewSearch>("full-term", custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventSearchPromotionViewSearch>("full-term", custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventSearchPromotionViewSearch>("full-term", custom);
    };
    row.decode = decoderFor<VernaloEventSearchPromotionViewSearch>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventSearchPromotionViewSearch&>(event);
      json::Json out = json::Json::object();
      out["term"] = view(e.term());
      return out;
    };
    row.setters.emplace_back("term", [](Event& event) {
      static_cast<VernaloEventSearchPromotionViewSearch&>(event).setTerm("changed");
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventSearchPromotionViewSearchResults";
    row.wireName = "view_search_results";
    // The key list equals that of the search row; the two events are told apart by their wire
    // name, not by their content.
    row.keys = {
        {"term", "term", ValueClass::String, Presence::Required},
    };
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventSearchPromotionViewSearchResults>("full-term", custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventSearchPromotionViewSearchResults>("full-term", custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventSearchPromotionViewSearchResults>("full-term", custom);
    };
    row.decode = decoderFor<VernaloEventSearchPromotionViewSearchResults>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventSearchPromotionViewSearchResults&>(event);
      json::Json out = json::Json::object();
      out["term"] = view(e.term());
      return out;
    };
    row.setters.emplace_back("term", [](Event& event) {
      static_cast<VernaloEventSearchPromotionViewSearchResults&>(event).setTerm("changed");
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventSearchPromotionSelectPromotion";
    row.wireName = "select_promotion";
    // Id and promotion name are required, and the two creative texts are optional. The constructor
    // takes them in this same order, with the custom map at the end.
    row.keys = {
        {"id", "id", ValueClass::String, Presence::Required},
        {"promotion_name", "promotionName", ValueClass::String, Presence::Required},
        {"creative_name", "creativeName", ValueClass::String, Presence::Optional},
        {"creative_slot", "creativeSlot", ValueClass::String, Presence::Optional},
    };
    // All four values are texts, so an exchange would compile. The prefixes show whether a
    // required and an optional value were mixed up, and the rest of the text shows which property
    // the value was meant for.
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventSearchPromotionSelectPromotion>(
          "full-id", "full-promotionName", std::optional<std::string>("opt-creativeName"),
          std::optional<std::string>("opt-creativeSlot"), custom);
    };
    // The two optionals are left out together, leaving "full-id" and "full-promotionName" as the
    // event's own data.
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventSearchPromotionSelectPromotion>(
          "full-id", "full-promotionName", std::nullopt, std::nullopt, custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventSearchPromotionSelectPromotion>(
          "full-id", "full-promotionName", std::optional<std::string>(""),
          std::optional<std::string>(""), custom);
    };
    row.decode = decoderFor<VernaloEventSearchPromotionSelectPromotion>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventSearchPromotionSelectPromotion&>(event);
      json::Json out = json::Json::object();
      out["id"] = view(e.id());
      out["promotionName"] = view(e.promotionName());
      out["creativeName"] = view(e.creativeName());
      out["creativeSlot"] = view(e.creativeSlot());
      return out;
    };
    row.setters.emplace_back("id", [](Event& event) {
      static_cast<VernaloEventSearchPromotionSelectPromotion&>(event).setId("changed");
    });
    row.setters.emplace_back("promotionName", [](Event& event) {
      static_cast<VernaloEventSearchPromotionSelectPromotion&>(event).setPromotionName("changed");
    });
    // Changes the creative name and should leave the slot alone: on an event from row.full,
    // creativeSlot still reads "opt-creativeSlot" afterwards.
    row.setters.emplace_back("creativeName", [](Event& event) {
      static_cast<VernaloEventSearchPromotionSelectPromotion&>(event).setCreativeName(
          std::optional<std::string>("changed"));
    });
    row.setters.emplace_back("creativeSlot", [](Event& event) {
      static_cast<VernaloEventSearchPromotionSelectPromotion&>(event).setCreativeSlot(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventSearchPromotionViewPromotion";
    // Apart from this name and the class, the row matches the select_promotion row, with the same
    // keys, presence and values. An edit to the shape of one usually means looking at the other.
    row.wireName = "view_promotion";
    row.keys = {
        {"id", "id", ValueClass::String, Presence::Required},
        {"promotion_name", "promotionName", ValueClass::String, Presence::Required},
        {"creative_name", "creativeName", ValueClass::String, Presence::Optional},
        {"creative_slot", "creativeSlot", ValueClass::String, Presence::Optional},
    };
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventSearchPromotionViewPromotion>(
          "full-id", "full-promotionName", std::optional<std::string>("opt-creativeName"),
          std::optional<std::string>("opt-creativeSlot"), custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventSearchPromotionViewPromotion>(
          "full-id", "full-promotionName", std::nullopt, std::nullopt, custom);
    };
    // Blanks the two optional texts at once, so both are checked as present and empty in the same
    // event.
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventSearchPromotionViewPromotion>(
          "full-id", "full-promotionName", std::optional<std::string>(""),
          std::optional<std::string>(""), custom);
    };
    row.decode = decoderFor<VernaloEventSearchPromotionViewPromotion>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventSearchPromotionViewPromotion&>(event);
      json::Json out = json::Json::object();
      out["id"] = view(e.id());
      out["promotionName"] = view(e.promotionName());
      out["creativeName"] = view(e.creativeName());
      out["creativeSlot"] = view(e.creativeSlot());
      return out;
    };
    row.setters.emplace_back("id", [](Event& event) {
      static_cast<VernaloEventSearchPromotionViewPromotion&>(event).setId("changed");
    });
    row.setters.emplace_back("promotionName", [](Event& event) {
      static_cast<VernaloEventSearchPromotionViewPromotion&>(event).setPromotionName("changed");
    });
    row.setters.emplace_back("creativeName", [](Event& event) {
      static_cast<VernaloEventSearchPromotionViewPromotion&>(event).setCreativeName(
          std::optional<std::string>("changed"));
    });
    // Named creativeSlot after the property; the wire key "creative_slot" appears in the key list
    // alone.
    row.setters.emplace_back("creativeSlot", [](Event& event) {
      static_cast<VernaloEventSearchPromotionViewPromotion&>(event).setCreativeSlot(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventUserEngagementLogin";
    row.wireName = "login";
    // The source is required, so the three factories below come out the same.
    row.keys = {
        {"source", "source", ValueClass::String, Presence::Required},
    };
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementLogin>("full-source", custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementLogin>("full-source", custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementLogin>("full-source", custom);
    };
    row.decode = decoderFor<VernaloEventUserEngagementLogin>();
    // The source can be read back here but this row lists no setters, so through it a login event
    // is constructed, decoded and inspected without being altered.
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventUserEngagementLogin&>(event);
      json::Json out = json::Json::object();
      out["source"] = view(e.source());
      return out;
    };
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventUserEngagementSelectContent";
    row.wireName = "select_content";
    // The required id comes first, followed by two optional texts. The property contentName has
    // the wire key "content_name", while id and type are spelled the same on both sides.
    row.keys = {
        {"id", "id", ValueClass::String, Presence::Required},
        {"type", "type", ValueClass::String, Presence::Optional},
        {"content_name", "contentName", ValueClass::String, Presence::Optional},
    };
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementSelectContent>(
          "full-id", std::optional<std::string>("opt-type"),
          std::optional<std::string>("opt-contentName"), custom);
    };
    // Leaves the id as the sole named value of the event.
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementSelectContent>("full-id", std::nullopt,
                                                                       std::nullopt, custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementSelectContent>(
          "full-id", std::optional<std::string>(""), std::optional<std::string>(""), custom);
    };
    row.decode = decoderFor<VernaloEventUserEngagementSelectContent>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventUserEngagementSelectContent&>(event);
      json::Json out = json::Json::object();
      out["id"] = view(e.id());
      out["type"] = view(e.type());
      out["contentName"] = view(e.contentName());
      return out;
    };
    row.setters.emplace_back("id", [](Event& event) {
      static_cast<VernaloEventUserEngagementSelectContent&>(event).setId("changed");
    });
    // Sets the optional type; on an event from row.absent it adds the value, and contentName
    // should remain absent.
    row.setters.emplace_back("type", [](Event& event) {
      static_cast<VernaloEventUserEngagementSelectContent&>(event).setType(
          std::optional<std::string>("changed"));
    });
    row.setters.emplace_back("contentName", [](Event& event) {
      static_cast<VernaloEventUserEngagementSelectContent&>(event).setContentName(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventUserEngagementShareContent";
    row.wireName = "share_content";
    // The same three entries as in the select_content row, with the same presence. The classes are
    // separate, so the factories and casts can't be shared between the rows as they stand.
    row.keys = {
        {"id", "id", ValueClass::String, Presence::Required},
        {"type", "type", ValueClass::String, Presence::Optional},
        {"content_name", "contentName", ValueClass::String, Presence::Optional},
    };
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementShareContent>(
          "full-id", std::optional<std::string>("opt-type"),
          std::optional<std::string>("opt-contentName"), custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementShareContent>("full-id", std::nullopt,
                                                                      std::nullopt, custom);
    };
    // Type and content name are present and have no characters, while the required id keeps its
    // text.
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementShareContent>(
          "full-id", std::optional<std::string>(""), std::optional<std::string>(""), custom);
    };
    row.decode = decoderFor<VernaloEventUserEngagementShareContent>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventUserEngagementShareContent&>(event);
      json::Json out = json::Json::object();
      out["id"] = view(e.id());
      out["type"] = view(e.type());
      out["contentName"] = view(e.contentName());
      return out;
    };
    row.setters.emplace_back("id", [](Event& event) {
      static_cast<VernaloEventUserEngagementShareContent&>(event).setId("changed");
    });
    row.setters.emplace_back("type", [](Event& event) {
      static_cast<VernaloEventUserEngagementShareContent&>(event).setType(
          std::optional<std::string>("changed"));
    });
    row.setters.emplace_back("contentName", [](Event& event) {
      static_cast<VernaloEventUserEngagementShareContent&>(event).setContentName(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventUserEngagementSignUp";
    // Written as one word, without an underscore, though the class name splits it as SignUp. A
    // mechanical conversion to snake case would give a different event name.
    row.wireName = "signup";
    // Two required texts, so unlike the login row this one needs a source and a method for each
    // event.
    row.keys = {
        {"source", "source", ValueClass::String, Presence::Required},
        {"method", "method", ValueClass::String, Presence::Required},
    };
    // Source and method are both plain texts next to each other; their contents are what would
    // show an exchange, with source reading "full-method".
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementSignUp>("full-source", "full-method",
                                                                custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementSignUp>("full-source", "full-method",
                                                                custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementSignUp>("full-source", "full-method",
                                                                custom);
    };
    row.decode = decoderFor<VernaloEventUserEngagementSignUp>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventUserEngagementSignUp&>(event);
      json::Json out = json::Json::object();
      out["source"] = view(e.source());
      out["method"] = view(e.method());
      return out;
    };
    row.setters.emplace_back("source", [](Event& event) {
      static_cast<VernaloEventUserEngagementSignUp&>(event).setSource("changed");
    });
    row.setters.emplace_back("method", [](Event& event) {
      static_cast<VernaloEventUserEngagementSignUp&>(event).setMethod("changed");
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventUserEngagementTutorialBegin";
    row.wireName = "tutorial_begin";
    // The tutorial_complete row has the same single required key, so the beginning and the end of
    // a tutorial can be matched by name.
    row.keys = {
        {"tutorial_name", "tutorialName", ValueClass::String, Presence::Required},
    };
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementTutorialBegin>("full-tutorialName", custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementTutorialBegin>("full-tutorialName", custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementTutorialBegin>("full-tutorialName", custom);
    };
    row.decode = decoderFor<VernaloEventUserEngagementTutorialBegin>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventUserEngagementTutorialBegin&>(event);
      json::Json out = json::Json::object();
      out["tutorialName"] = view(e.tutorialName());
      return out;
    };
    // Moves the name from "full-tutorialName" to "changed", a text that none of the factories
    // produces.
    row.setters.emplace_back("tutorialName", [](Event& event) {
      static_cast<VernaloEventUserEngagementTutorialBegin&>(event).setTutorialName("changed");
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventUserEngagementTutorialComplete";
    row.wireName = "tutorial_complete";
    row.keys = {
        {"tutorial_name", "tutorialName", ValueClass::String, Presence::Required},
    };
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementTutorialComplete>("full-tutorialName",
                                                                          custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementTutorialComplete>("full-tutorialName",
                                                                          custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventUserEngagementTutorialComplete>("full-tutorialName",
                                                                          custom);
    };
    // Ties decoding to the completion class. The beginning class has the same getter and setter
    // names, so naming it here by mistake would compile and then make the casts below invalid.
    row.decode = decoderFor<VernaloEventUserEngagementTutorialComplete>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventUserEngagementTutorialComplete&>(event);
      json::Json out = json::Json::object();
      out["tutorialName"] = view(e.tutorialName());
      return out;
    };
    row.setters.emplace_back("tutorialName", [](Event& event) {
      static_cast<VernaloEventUserEngagementTutorialComplete&>(event).setTutorialName("changed");
    });
    rows.push_back(std::move(row));
  }
}

}  // namespace

// Builds the list anew on each call and returns it by value, so callers can change their copy
// without affecting one another. The helpers append and don't look at what is already there, so
// their order fixes the order of the rows and nothing else: seven lifecycle rows first, then two
// screen rows, then 28 typed ones, 37 in all. A new helper has to be called here for its rows to
// be included.
std::vector<CatalogueRow> gamingEngagementRows() {
  std::vector<CatalogueRow> rows;
  addLifecycleRows(rows);
  addScreenRows(rows);
  addTypedRows(rows);
  return rows;
}

}  // namespace vernalo::catalogue_test
