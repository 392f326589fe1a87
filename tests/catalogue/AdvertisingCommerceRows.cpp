// Conformance rows of the advertising, e-commerce and financial classes (see CatalogueRows.hpp).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vernalo/Catalogue.hpp>

#include "catalogue/CatalogueRows.hpp"

namespace vernalo::catalogue_test {
namespace {

// Builds the one-item replacement that the rows' "items" setters assign. Its first argument "z"
// matches neither "sku-1" nor "sku-2", and the setters wrap it in a one-element vector, so after
// such a setter both the length and the contents of the list differ from the two entries of
// sampleItems(). Arguments three to fourteen and the last are nullopt, which leaves only the two
// strings and the two trailing ones filled in.
VernaloItem otherItem() {
  return VernaloItem("z", "other", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt, std::nullopt, 1, 1, std::nullopt);
}

}  // namespace

// Supplies the item list that the builders below use wherever they need a filled one. It sits
// outside the unnamed namespace, so unlike otherItem() it has external linkage, and a change to
// its values can reach code beyond the rows in advertisingCommerceRows(). Each call builds a new
// vector, so no two events start from the same list object.
std::vector<VernaloItem> sampleItems() {
  // The two items cover opposite cases. The first fills all seventeen arguments, and its sixth is
  // a present 0, which has to stay distinct from the nullopt that otherItem() passes in the same
  // place. The second leaves its optional arguments as nullopt except the sixth, which is 1. The
  // arguments are positional and many neighbours are strings, so a swapped pair would still
  // compile. The braces build an initializer list whose elements are copied into the vector, so
  // VernaloItem must be copyable.
  return {VernaloItem("sku-1", "Socks", "shop", "SAVE5", 0.5, 0, "brand", "clothes", "c2", "c3",
                      "c4", "c5", "summer", "red", 4.99, 2, "merchant"),
          VernaloItem("sku-2", "Hat", std::nullopt, std::nullopt, std::nullopt, 1, std::nullopt,
                      std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt, std::nullopt, 10, 1, std::nullopt)};
}

// Builds one row per event class, fifteen in all: two for advertising, ten for e-commerce and
// three for financial events, in that order. A row ties a class to its wire name and keys, and
// adds lambdas that build it in several variants, decode it, read its properties and change them
// one at a time. The lambdas work on the Event base, so a consumer can treat the rows alike
// without knowing the concrete type. They capture nothing, so they stay valid after this function
// returns.
std::vector<CatalogueRow> advertisingCommerceRows() {
  // Rows are appended in source order and no reference to an element is kept, so it does no harm
  // when the vector moves its contents as it grows.
  std::vector<CatalogueRow> rows;
  {
    // Each row is declared in a block of its own, so it starts from a default CatalogueRow and
    // nothing carries over from the one before. This matters for withItems, which is assigned only
    // in rows that have an ItemList key. Here it keeps its default state, and a consumer has to
    // tell the two cases apart before using it.
    CatalogueRow row;
    row.className = "VernaloEventAdvertisingAdImpression";
    row.wireName = "ad_impression";
    // Each entry gives the key's wire spelling, then the property name, then the value class and
    // whether the key is required. The second name is the link to the rest of the row: "unit_name"
    // is the key, while "unitName" is the name used in properties and setters. Nothing in this
    // function checks that the three places agree, so a new key has to be added to all of them.
    row.keys = {
        {"platform", "platform", ValueClass::String, Presence::Required},
        {"format", "format", ValueClass::String, Presence::Required},
        {"source", "source", ValueClass::String, Presence::Required},
        {"unit_name", "unitName", ValueClass::String, Presence::Optional},
    };
    // Builds the variant with every optional argument filled. Required strings end in "-value" and
    // optional ones in "-opt", each with its parameter's name in front, so two string arguments
    // passed in the wrong order show up as a mismatch instead of cancelling out. The declared
    // return type turns the derived pointer from make_unique into the base pointer that the rows
    // share.
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventAdvertisingAdImpression>(
          "platform-value", "format-value", "source-value",
          std::optional<std::string>("unitName-opt"), custom);
    };
    // Keeps the required arguments of the full variant and passes nullopt for the optional one, so
    // any difference between the two events comes from unitName alone.
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventAdvertisingAdImpression>(
          "platform-value", "format-value", "source-value", std::nullopt, custom);
    };
    // The optional holds a string here, so unitName counts as present, whereas the absent variant
    // passes nullopt. Keeping both variants separates a value that was given from one that was
    // not.
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventAdvertisingAdImpression>(
          "platform-value", "format-value", "source-value", std::optional<std::string>(""), custom);
    };
    // The type argument has to name the same class that the builders create and the casts below
    // assume, because those casts do not check what they are given.
    row.decode = decoderFor<VernaloEventAdvertisingAdImpression>();
    // Reads the event back through its getters into a JSON object keyed by property name, not by
    // wire name. The static_cast has no runtime check, so passing an event of another class is
    // undefined behaviour; only events that belong to this row may come in here.
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventAdvertisingAdImpression&>(event);
      json::Json out = json::Json::object();
      out["platform"] = view(e.platform());
      out["format"] = view(e.format());
      out["source"] = view(e.source());
      // The getter's result goes to view() as it is, with no test for a missing value here, so the
      // representation of an absent optional is decided in view() alone.
      out["unitName"] = view(e.unitName());
      return out;
    };
    // Each setter entry pairs a property name with a function that changes that property and no
    // other. "changed" differs from the "platform-value" the builders pass, so the effect is
    // visible when properties is read before and after: "platform" goes from "platform-value" to
    // "changed" while the other setters' targets are left alone. The cast carries the same
    // precondition as the one in properties.
    row.setters.emplace_back("platform", [](Event& event) {
      static_cast<VernaloEventAdvertisingAdImpression&>(event).setPlatform("changed");
    });
    row.setters.emplace_back("format", [](Event& event) {
      static_cast<VernaloEventAdvertisingAdImpression&>(event).setFormat("changed");
    });
    row.setters.emplace_back("source", [](Event& event) {
      static_cast<VernaloEventAdvertisingAdImpression&>(event).setSource("changed");
    });
    // The new value is wrapped in an optional to match the optional property. Because it always
    // holds a value, this setter can also take an event built by absent from having no unitName to
    // having one.
    row.setters.emplace_back("unitName", [](Event& event) {
      static_cast<VernaloEventAdvertisingAdImpression&>(event).setUnitName(
          std::optional<std::string>("changed"));
    });
    // The row is moved, since it holds strings, vectors and callables that would otherwise be
    // copied. Its contents must not be relied on afterwards, and the block ends right away, so
    // this has to remain the last statement of the block.
    rows.push_back(std::move(row));
  }
  {
    // This class has no item list either, so withItems is left unassigned, as in the row above.
    CatalogueRow row;
    row.className = "VernaloEventAdvertisingCampaignImpression";
    row.wireName = "campaign_impression";
    // Three required keys come first, followed by five optional ones. For single-word keys, and
    // for "cp1", the wire and property names coincide; the difference shows in "campaign_name",
    // "search_term" and "ad_network_click_id", whose property names are in camel case.
    row.keys = {
        {"id", "id", ValueClass::String, Presence::Required},
        {"campaign_name", "campaignName", ValueClass::String, Presence::Required},
        {"source", "source", ValueClass::String, Presence::Required},
        {"medium", "medium", ValueClass::String, Presence::Optional},
        {"search_term", "searchTerm", ValueClass::String, Presence::Optional},
        {"content", "content", ValueClass::String, Presence::Optional},
        {"ad_network_click_id", "adNetworkClickId", ValueClass::String, Presence::Optional},
        {"cp1", "cp1", ValueClass::String, Presence::Optional},
    };
    // All eight arguments before custom are strings or optional strings, so the compiler would
    // accept most of them in the wrong order. The distinct texts are what reveals a mix-up: if
    // medium and content were exchanged, "content-opt" would appear under "medium".
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventAdvertisingCampaignImpression>(
          "id-value", "campaignName-value", "source-value",
          std::optional<std::string>("medium-opt"), std::optional<std::string>("searchTerm-opt"),
          std::optional<std::string>("content-opt"),
          std::optional<std::string>("adNetworkClickId-opt"), std::optional<std::string>("cp1-opt"),
          custom);
    };
    // The five nullopt arguments stand for medium, searchTerm, content, adNetworkClickId and cp1
    // in turn. The required three keep the texts of the full variant.
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventAdvertisingCampaignImpression>(
          "id-value", "campaignName-value", "source-value", std::nullopt, std::nullopt,
          std::nullopt, std::nullopt, std::nullopt, custom);
    };
    // All five optionals are engaged at once, so this event has the same set of present properties
    // as the full variant and differs from it only in their values.
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventAdvertisingCampaignImpression>(
          "id-value", "campaignName-value", "source-value", std::optional<std::string>(""),
          std::optional<std::string>(""), std::optional<std::string>(""),
          std::optional<std::string>(""), std::optional<std::string>(""), custom);
    };
    row.decode = decoderFor<VernaloEventAdvertisingCampaignImpression>();
    // Covers the eight properties listed in keys, using the names of the second column. A property
    // left out here would go unnoticed by anything that compares these objects, even if its getter
    // returned a wrong value.
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventAdvertisingCampaignImpression&>(event);
      json::Json out = json::Json::object();
      out["id"] = view(e.id());
      out["campaignName"] = view(e.campaignName());
      out["source"] = view(e.source());
      out["medium"] = view(e.medium());
      out["searchTerm"] = view(e.searchTerm());
      out["content"] = view(e.content());
      out["adNetworkClickId"] = view(e.adNetworkClickId());
      out["cp1"] = view(e.cp1());
      return out;
    };
    // The three required properties take a plain string, while the five optional ones further down
    // wrap theirs in an optional. That split follows the Presence column of keys.
    row.setters.emplace_back("id", [](Event& event) {
      static_cast<VernaloEventAdvertisingCampaignImpression&>(event).setId("changed");
    });
    row.setters.emplace_back("campaignName", [](Event& event) {
      static_cast<VernaloEventAdvertisingCampaignImpression&>(event).setCampaignName("changed");
    });
    row.setters.emplace_back("source", [](Event& event) {
      static_cast<VernaloEventAdvertisingCampaignImpression&>(event).setSource("changed");
    });
    // From here on the setters concern optional properties. They assign a held value; none of them
    // resets a property to nullopt, so clearing an optional is not something this table exercises.
    row.setters.emplace_back("medium", [](Event& event) {
      static_cast<VernaloEventAdvertisingCampaignImpression&>(event).setMedium(
          std::optional<std::string>("changed"));
    });
    row.setters.emplace_back("searchTerm", [](Event& event) {
      static_cast<VernaloEventAdvertisingCampaignImpression&>(event).setSearchTerm(
          std::optional<std::string>("changed"));
    });
    row.setters.emplace_back("content", [](Event& event) {
      static_cast<VernaloEventAdvertisingCampaignImpression&>(event).setContent(
          std::optional<std::string>("changed"));
    });
    row.setters.emplace_back("adNetworkClickId", [](Event& event) {
      static_cast<VernaloEventAdvertisingCampaignImpression&>(event).setAdNetworkClickId(
          std::optional<std::string>("changed"));
    });
    // The name given here has to match both the key entry and the properties entry. If it were
    // mistyped, the change would still be made, but it would show up under a different name from
    // the one announced.
    row.setters.emplace_back("cp1", [](Event& event) {
      static_cast<VernaloEventAdvertisingCampaignImpression&>(event).setCp1(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  {
    // First of the rows with an ItemList key, and so the first to assign withItems as well as the
    // usual lambdas.
    CatalogueRow row;
    row.className = "VernaloEventECommerceAddPaymentInfo";
    row.wireName = "add_payment_info";
    // The item list is optional in this class, so the absent variant can leave it out. In the cart
    // rows further down it is required and appears in every variant.
    row.keys = {
        {"amount", "amount", ValueClass::Double, Presence::Required},
        {"currency", "currency", ValueClass::String, Presence::Required},
        {"payment_type", "paymentType", ValueClass::String, Presence::Required},
        {"items", "items", ValueClass::ItemList, Presence::Optional},
    };
    // The amount 12.5 has an exact binary representation, so comparing it after a round trip needs
    // no tolerance. Required doubles use 12.5 throughout this table, while optional ones use 2.25,
    // which keeps the two kinds apart. sampleItems() is wrapped in an optional because the
    // parameter is one.
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceAddPaymentInfo>(
          12.5, "currency-value", "paymentType-value",
          std::optional<std::vector<VernaloItem>>(sampleItems()), custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceAddPaymentInfo>(
          12.5, "currency-value", "paymentType-value", std::nullopt, custom);
    };
    // Passes a list that is present but has no elements, as opposed to the nullopt of the absent
    // variant. With an ItemList this is the counterpart of the engaged strings used for optional
    // text, and the two variants must not be treated as the same input.
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceAddPaymentInfo>(
          12.5, "currency-value", "paymentType-value",
          std::optional<std::vector<VernaloItem>>(std::vector<VernaloItem>{}), custom);
    };
    // Lets the caller choose the list while everything else stays fixed: the scalars match the
    // full variant and the custom parameters are an empty map. Any difference between two events
    // built here therefore comes from the items. The argument is wrapped even when it has no
    // elements, so this builder never yields an absent list.
    row.withItems = [](const std::vector<VernaloItem>& items) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceAddPaymentInfo>(
          12.5, "currency-value", "paymentType-value",
          std::optional<std::vector<VernaloItem>>(items), ParameterMap{});
    };
    // Events from this decoder are read by the properties lambda below through an unchecked cast,
    // so both have to name the same class.
    row.decode = decoderFor<VernaloEventECommerceAddPaymentInfo>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventECommerceAddPaymentInfo&>(event);
      json::Json out = json::Json::object();
      out["amount"] = view(e.amount());
      out["currency"] = view(e.currency());
      out["paymentType"] = view(e.paymentType());
      out["items"] = view(e.items());
      return out;
    };
    // The value -99.0 is exact in binary and differs from the 12.5 the builders pass, so the
    // change can be compared directly. Its sign also means that a setter which dropped the minus
    // would be noticed.
    row.setters.emplace_back("amount", [](Event& event) {
      static_cast<VernaloEventECommerceAddPaymentInfo&>(event).setAmount(-99.0);
    });
    row.setters.emplace_back("currency", [](Event& event) {
      static_cast<VernaloEventECommerceAddPaymentInfo&>(event).setCurrency("changed");
    });
    row.setters.emplace_back("paymentType", [](Event& event) {
      static_cast<VernaloEventECommerceAddPaymentInfo&>(event).setPaymentType("changed");
    });
    // Replaces the whole list instead of adding to it. An event from full goes from the two
    // entries of sampleItems() to the single "z" entry, and one from absent goes from no list to a
    // list of one.
    row.setters.emplace_back("items", [](Event& event) {
      static_cast<VernaloEventECommerceAddPaymentInfo&>(event).setItems(
          std::optional<std::vector<VernaloItem>>(std::vector<VernaloItem>{otherItem()}));
    });
    rows.push_back(std::move(row));
  }
  {
    // Unlike the payment row, this one has three optional keys of two different kinds: a list and
    // two strings.
    CatalogueRow row;
    row.className = "VernaloEventECommerceAddShippingInfo";
    row.wireName = "add_shipping_info";
    // These entries follow the order of the constructor arguments. That is not so in every row, as
    // the checkout, refund and cart view rows show, so the constructor call cannot be derived from
    // this table.
    row.keys = {
        {"cost", "cost", ValueClass::Double, Presence::Required},
        {"currency", "currency", ValueClass::String, Presence::Required},
        {"items", "items", ValueClass::ItemList, Presence::Optional},
        {"coupon", "coupon", ValueClass::String, Presence::Optional},
        {"shipping_tier", "shippingTier", ValueClass::String, Presence::Optional},
    };
    // The list comes between the required arguments and the optional strings. The two strings are
    // neighbours of the same type, so only "coupon-opt" and "shippingTier-opt" would reveal that
    // they had been exchanged.
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceAddShippingInfo>(
          12.5, "currency-value", std::optional<std::vector<VernaloItem>>(sampleItems()),
          std::optional<std::string>("coupon-opt"), std::optional<std::string>("shippingTier-opt"),
          custom);
    };
    // The three nullopt arguments have different target types: the first is the optional list, the
    // other two are optional strings.
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceAddShippingInfo>(
          12.5, "currency-value", std::nullopt, std::nullopt, std::nullopt, custom);
    };
    // Engages all three optionals, the list with a vector of no elements and the others with
    // strings, so none of them counts as absent.
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceAddShippingInfo>(
          12.5, "currency-value",
          std::optional<std::vector<VernaloItem>>(std::vector<VernaloItem>{}),
          std::optional<std::string>(""), std::optional<std::string>(""), custom);
    };
    // Keeps coupon and shippingTier at the texts of the full variant, so the items chosen by the
    // caller are tried alongside the other optional values and not on their own.
    row.withItems = [](const std::vector<VernaloItem>& items) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceAddShippingInfo>(
          12.5, "currency-value", std::optional<std::vector<VernaloItem>>(items),
          std::optional<std::string>("coupon-opt"), std::optional<std::string>("shippingTier-opt"),
          ParameterMap{});
    };
    row.decode = decoderFor<VernaloEventECommerceAddShippingInfo>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventECommerceAddShippingInfo&>(event);
      json::Json out = json::Json::object();
      out["cost"] = view(e.cost());
      out["currency"] = view(e.currency());
      out["items"] = view(e.items());
      out["coupon"] = view(e.coupon());
      out["shippingTier"] = view(e.shippingTier());
      return out;
    };
    // The key is called "cost" in this class, whereas the payment row uses "amount" for its
    // required double, so a block copied from there needs its getter, setter and names changed
    // together.
    row.setters.emplace_back("cost", [](Event& event) {
      static_cast<VernaloEventECommerceAddShippingInfo&>(event).setCost(-99.0);
    });
    row.setters.emplace_back("currency", [](Event& event) {
      static_cast<VernaloEventECommerceAddShippingInfo&>(event).setCurrency("changed");
    });
    row.setters.emplace_back("items", [](Event& event) {
      static_cast<VernaloEventECommerceAddShippingInfo&>(event).setItems(
          std::optional<std::vector<VernaloItem>>(std::vector<VernaloItem>{otherItem()}));
    });
    row.setters.emplace_back("coupon", [](Event& event) {
      static_cast<VernaloEventECommerceAddShippingInfo&>(event).setCoupon(
          std::optional<std::string>("changed"));
    });
    row.setters.emplace_back("shippingTier", [](Event& event) {
      static_cast<VernaloEventECommerceAddShippingInfo&>(event).setShippingTier(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  {
    // This row reverses the presence of the payment row: the items are required, while the price
    // and currency may be missing.
    CatalogueRow row;
    row.className = "VernaloEventECommerceAddToCart";
    row.wireName = "add_to_cart";
    row.keys = {
        {"items", "items", ValueClass::ItemList, Presence::Required},
        {"cost", "cost", ValueClass::Double, Presence::Optional},
        {"currency", "currency", ValueClass::String, Presence::Optional},
    };
    // The cost is 2.25 here because it is optional, and like 12.5 it is exact in binary.
    // sampleItems() is passed without an optional around it, since the list is a required
    // argument.
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceAddToCart>(
          sampleItems(), std::optional<double>(2.25), std::optional<std::string>("currency-opt"),
          custom);
    };
    // Even the absent variant carries the two sample items, because only cost and currency can be
    // left out.
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceAddToCart>(sampleItems(), std::nullopt,
                                                              std::nullopt, custom);
    };
    // A double has no empty form, so cost stays nullopt here and only currency is engaged. As a
    // result this variant still lacks one optional property: compared with absent, it differs in
    // currency alone.
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceAddToCart>(
          sampleItems(), std::nullopt, std::optional<std::string>(""), custom);
    };
    // The items go straight into the required parameter. A vector with no elements can be passed
    // too, which is how a required list without entries can be built, something the other three
    // builders never do.
    row.withItems = [](const std::vector<VernaloItem>& items) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceAddToCart>(
          items, std::optional<double>(2.25), std::optional<std::string>("currency-opt"),
          ParameterMap{});
    };
    row.decode = decoderFor<VernaloEventECommerceAddToCart>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventECommerceAddToCart&>(event);
      json::Json out = json::Json::object();
      out["items"] = view(e.items());
      out["cost"] = view(e.cost());
      out["currency"] = view(e.currency());
      return out;
    };
    // Takes a plain vector, not an optional, because items is required here. The same setter in
    // the payment and shipping rows needs the extra wrapping.
    row.setters.emplace_back("items", [](Event& event) {
      static_cast<VernaloEventECommerceAddToCart&>(event).setItems(
          std::vector<VernaloItem>{otherItem()});
    });
    // The wrapped -99.0 gives cost a value even on an event built by absent or empty, both of
    // which start without one.
    row.setters.emplace_back("cost", [](Event& event) {
      static_cast<VernaloEventECommerceAddToCart&>(event).setCost(std::optional<double>(-99.0));
    });
    row.setters.emplace_back("currency", [](Event& event) {
      static_cast<VernaloEventECommerceAddToCart&>(event).setCurrency(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  {
    // Has the same keys, values and argument order as the add-to-cart row; only the class and the
    // wire name differ. Each cast and each make_unique has to name this class, since a leftover
    // from the neighbouring row would compile and then cast to the wrong type.
    CatalogueRow row;
    row.className = "VernaloEventECommerceAddToWishlist";
    row.wireName = "add_to_wishlist";
    row.keys = {
        {"items", "items", ValueClass::ItemList, Presence::Required},
        {"cost", "cost", ValueClass::Double, Presence::Optional},
        {"currency", "currency", ValueClass::String, Presence::Optional},
    };
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceAddToWishlist>(
          sampleItems(), std::optional<double>(2.25), std::optional<std::string>("currency-opt"),
          custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceAddToWishlist>(sampleItems(), std::nullopt,
                                                                  std::nullopt, custom);
    };
    // As in the add-to-cart row, cost has to remain nullopt, and only the string can be engaged.
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceAddToWishlist>(
          sampleItems(), std::nullopt, std::optional<std::string>(""), custom);
    };
    // Uses the cost and currency of the full variant, so calling it with sampleItems() gives the
    // same arguments as full with an empty custom map.
    row.withItems = [](const std::vector<VernaloItem>& items) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceAddToWishlist>(
          items, std::optional<double>(2.25), std::optional<std::string>("currency-opt"),
          ParameterMap{});
    };
    row.decode = decoderFor<VernaloEventECommerceAddToWishlist>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventECommerceAddToWishlist&>(event);
      json::Json out = json::Json::object();
      out["items"] = view(e.items());
      out["cost"] = view(e.cost());
      out["currency"] = view(e.currency());
      return out;
    };
    row.setters.emplace_back("items", [](Event& event) {
      static_cast<VernaloEventECommerceAddToWishlist&>(event).setItems(
          std::vector<VernaloItem>{otherItem()});
    });
    row.setters.emplace_back("cost", [](Event& event) {
      static_cast<VernaloEventECommerceAddToWishlist&>(event).setCost(std::optional<double>(-99.0));
    });
    row.setters.emplace_back("currency", [](Event& event) {
      static_cast<VernaloEventECommerceAddToWishlist&>(event).setCurrency(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  {
    // The third row of the same shape, after the cart and wishlist ones. A change to the shared
    // key layout has to be made in all three blocks, because none of them derives from another.
    CatalogueRow row;
    row.className = "VernaloEventECommerceRemoveFromCart";
    row.wireName = "remove_from_cart";
    row.keys = {
        {"items", "items", ValueClass::ItemList, Presence::Required},
        {"cost", "cost", ValueClass::Double, Presence::Optional},
        {"currency", "currency", ValueClass::String, Presence::Optional},
    };
    // The three arguments before custom have different types, so exchanging two of them is
    // unlikely to go unnoticed at compile time, unlike in the rows with several strings in
    // succession.
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceRemoveFromCart>(
          sampleItems(), std::optional<double>(2.25), std::optional<std::string>("currency-opt"),
          custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceRemoveFromCart>(sampleItems(), std::nullopt,
                                                                   std::nullopt, custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceRemoveFromCart>(
          sampleItems(), std::nullopt, std::optional<std::string>(""), custom);
    };
    row.withItems = [](const std::vector<VernaloItem>& items) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceRemoveFromCart>(
          items, std::optional<double>(2.25), std::optional<std::string>("currency-opt"),
          ParameterMap{});
    };
    row.decode = decoderFor<VernaloEventECommerceRemoveFromCart>();
    // The returned object holds the current state of the event, so calling this again after a
    // setter shows the new value under the same property name.
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventECommerceRemoveFromCart&>(event);
      json::Json out = json::Json::object();
      out["items"] = view(e.items());
      out["cost"] = view(e.cost());
      out["currency"] = view(e.currency());
      return out;
    };
    row.setters.emplace_back("items", [](Event& event) {
      static_cast<VernaloEventECommerceRemoveFromCart&>(event).setItems(
          std::vector<VernaloItem>{otherItem()});
    });
    row.setters.emplace_back("cost", [](Event& event) {
      static_cast<VernaloEventECommerceRemoveFromCart&>(event).setCost(
          std::optional<double>(-99.0));
    });
    row.setters.emplace_back("currency", [](Event& event) {
      static_cast<VernaloEventECommerceRemoveFromCart&>(event).setCurrency(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventECommerceBeginCheckout";
    row.wireName = "begin_checkout";
    // The items are listed third here, but the constructor takes them first, followed by cost and
    // currency. Entries and arguments are matched by name, so the order of this table must not be
    // copied into the make_unique calls.
    row.keys = {
        {"cost", "cost", ValueClass::Double, Presence::Required},
        {"currency", "currency", ValueClass::String, Presence::Required},
        {"items", "items", ValueClass::ItemList, Presence::Required},
        {"coupon", "coupon", ValueClass::String, Presence::Optional},
    };
    // The cost is required in this class, hence the bare 12.5 where the cart rows pass an optional
    // 2.25. Only coupon is optional, and it comes last before custom.
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceBeginCheckout>(
          sampleItems(), 12.5, "currency-value", std::optional<std::string>("coupon-opt"), custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceBeginCheckout>(
          sampleItems(), 12.5, "currency-value", std::nullopt, custom);
    };
    // Coupon is the only argument in which the full, absent and empty variants differ: a text,
    // nullopt and an engaged optional in turn.
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceBeginCheckout>(
          sampleItems(), 12.5, "currency-value", std::optional<std::string>(""), custom);
    };
    row.withItems = [](const std::vector<VernaloItem>& items) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceBeginCheckout>(
          items, 12.5, "currency-value", std::optional<std::string>("coupon-opt"), ParameterMap{});
    };
    row.decode = decoderFor<VernaloEventECommerceBeginCheckout>();
    // Lists the properties in constructor order, with the items first, while keys starts with
    // cost. The two sets of names are equal all the same: items, cost, currency and coupon.
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventECommerceBeginCheckout&>(event);
      json::Json out = json::Json::object();
      out["items"] = view(e.items());
      out["cost"] = view(e.cost());
      out["currency"] = view(e.currency());
      out["coupon"] = view(e.coupon());
      return out;
    };
    row.setters.emplace_back("items", [](Event& event) {
      static_cast<VernaloEventECommerceBeginCheckout&>(event).setItems(
          std::vector<VernaloItem>{otherItem()});
    });
    // Cost takes a plain double here, and currency below takes a plain string, because both are
    // required in this class; in the cart rows the same two setters take optionals.
    row.setters.emplace_back("cost", [](Event& event) {
      static_cast<VernaloEventECommerceBeginCheckout&>(event).setCost(-99.0);
    });
    row.setters.emplace_back("currency", [](Event& event) {
      static_cast<VernaloEventECommerceBeginCheckout&>(event).setCurrency("changed");
    });
    row.setters.emplace_back("coupon", [](Event& event) {
      static_cast<VernaloEventECommerceBeginCheckout&>(event).setCoupon(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventECommerceRefund";
    row.wireName = "refund";
    // Same required part as the checkout row, again with the items first in the constructor. The
    // two optional strings at the end replace the coupon, and "transaction_id" becomes
    // "transactionId" as a property.
    row.keys = {
        {"cost", "cost", ValueClass::Double, Presence::Required},
        {"currency", "currency", ValueClass::String, Presence::Required},
        {"items", "items", ValueClass::ItemList, Presence::Required},
        {"affiliation", "affiliation", ValueClass::String, Presence::Optional},
        {"transaction_id", "transactionId", ValueClass::String, Presence::Optional},
    };
    // The affiliation and the transaction id are neighbours of the same type, so their order rests
    // on the distinct texts: "affiliation-opt" must come back under "affiliation".
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceRefund>(
          sampleItems(), 12.5, "currency-value", std::optional<std::string>("affiliation-opt"),
          std::optional<std::string>("transactionId-opt"), custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceRefund>(sampleItems(), 12.5, "currency-value",
                                                           std::nullopt, std::nullopt, custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceRefund>(sampleItems(), 12.5, "currency-value",
                                                           std::optional<std::string>(""),
                                                           std::optional<std::string>(""), custom);
    };
    // Both optional strings are filled as in full, so the list is the only part that varies from
    // call to call.
    row.withItems = [](const std::vector<VernaloItem>& items) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceRefund>(
          items, 12.5, "currency-value", std::optional<std::string>("affiliation-opt"),
          std::optional<std::string>("transactionId-opt"), ParameterMap{});
    };
    row.decode = decoderFor<VernaloEventECommerceRefund>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventECommerceRefund&>(event);
      json::Json out = json::Json::object();
      out["items"] = view(e.items());
      out["cost"] = view(e.cost());
      out["currency"] = view(e.currency());
      out["affiliation"] = view(e.affiliation());
      out["transactionId"] = view(e.transactionId());
      return out;
    };
    row.setters.emplace_back("items", [](Event& event) {
      static_cast<VernaloEventECommerceRefund&>(event).setItems(
          std::vector<VernaloItem>{otherItem()});
    });
    row.setters.emplace_back("cost", [](Event& event) {
      static_cast<VernaloEventECommerceRefund&>(event).setCost(-99.0);
    });
    row.setters.emplace_back("currency", [](Event& event) {
      static_cast<VernaloEventECommerceRefund&>(event).setCurrency("changed");
    });
    row.setters.emplace_back("affiliation", [](Event& event) {
      static_cast<VernaloEventECommerceRefund&>(event).setAffiliation(
          std::optional<std::string>("changed"));
    });
    // This property is optional, so the value is wrapped. On an event from absent, this setter
    // makes transactionId appear and leaves affiliation missing.
    row.setters.emplace_back("transactionId", [](Event& event) {
      static_cast<VernaloEventECommerceRefund&>(event).setTransactionId(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  {
    CatalogueRow row;
    row.className = "VernaloEventECommerceViewCart";
    row.wireName = "view_cart";
    // Every key is required, which leaves nothing for the absent and empty variants to change.
    row.keys = {
        {"cost", "cost", ValueClass::Double, Presence::Required},
        {"currency", "currency", ValueClass::String, Presence::Required},
        {"items", "items", ValueClass::ItemList, Presence::Required},
    };
    // The next two lambdas build the same event as this one. They are still assigned, so a
    // consumer can call all three on any row without a special case for classes that have no
    // optional properties.
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceViewCart>(sampleItems(), 12.5, "currency-value",
                                                             custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceViewCart>(sampleItems(), 12.5, "currency-value",
                                                             custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceViewCart>(sampleItems(), 12.5, "currency-value",
                                                             custom);
    };
    // With no optional arguments in this class, the list is the only input that can vary; cost and
    // currency stay at 12.5 and "currency-value".
    row.withItems = [](const std::vector<VernaloItem>& items) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceViewCart>(items, 12.5, "currency-value",
                                                             ParameterMap{});
    };
    row.decode = decoderFor<VernaloEventECommerceViewCart>();
    // Follows the order of keys and not that of the constructor, which takes the items first. Each
    // entry is assigned by name, so the getters may be read in either order.
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventECommerceViewCart&>(event);
      json::Json out = json::Json::object();
      out["cost"] = view(e.cost());
      out["currency"] = view(e.currency());
      out["items"] = view(e.items());
      return out;
    };
    row.setters.emplace_back("cost", [](Event& event) {
      static_cast<VernaloEventECommerceViewCart&>(event).setCost(-99.0);
    });
    row.setters.emplace_back("currency", [](Event& event) {
      static_cast<VernaloEventECommerceViewCart&>(event).setCurrency("changed");
    });
    row.setters.emplace_back("items", [](Event& event) {
      static_cast<VernaloEventECommerceViewCart&>(event).setItems(
          std::vector<VernaloItem>{otherItem()});
    });
    rows.push_back(std::move(row));
  }
  {
    // Has the same keys and constructor layout as the cart view row, and its three builders are
    // again identical. The setters here start with the items and those of that row with cost, but
    // the set of names is the same.
    CatalogueRow row;
    row.className = "VernaloEventECommerceViewItem";
    row.wireName = "view_item";
    row.keys = {
        {"cost", "cost", ValueClass::Double, Presence::Required},
        {"currency", "currency", ValueClass::String, Presence::Required},
        {"items", "items", ValueClass::ItemList, Presence::Required},
    };
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceViewItem>(sampleItems(), 12.5, "currency-value",
                                                             custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceViewItem>(sampleItems(), 12.5, "currency-value",
                                                             custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceViewItem>(sampleItems(), 12.5, "currency-value",
                                                             custom);
    };
    // The list may have any length here, whereas full, absent and empty always pass the two sample
    // items.
    row.withItems = [](const std::vector<VernaloItem>& items) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceViewItem>(items, 12.5, "currency-value",
                                                             ParameterMap{});
    };
    row.decode = decoderFor<VernaloEventECommerceViewItem>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventECommerceViewItem&>(event);
      json::Json out = json::Json::object();
      out["items"] = view(e.items());
      out["cost"] = view(e.cost());
      out["currency"] = view(e.currency());
      return out;
    };
    row.setters.emplace_back("items", [](Event& event) {
      static_cast<VernaloEventECommerceViewItem&>(event).setItems(
          std::vector<VernaloItem>{otherItem()});
    });
    row.setters.emplace_back("cost", [](Event& event) {
      static_cast<VernaloEventECommerceViewItem&>(event).setCost(-99.0);
    });
    row.setters.emplace_back("currency", [](Event& event) {
      static_cast<VernaloEventECommerceViewItem&>(event).setCurrency("changed");
    });
    rows.push_back(std::move(row));
  }
  {
    // Here the items come last among the constructor arguments, after two strings, while in the
    // checkout, refund and view rows above they come first. There is also no price or currency in
    // this class.
    CatalogueRow row;
    row.className = "VernaloEventECommerceViewItemList";
    row.wireName = "view_item_list";
    row.keys = {
        {"id", "id", ValueClass::String, Presence::Required},
        {"list_name", "listName", ValueClass::String, Presence::Required},
        {"items", "items", ValueClass::ItemList, Presence::Required},
    };
    // "id-value" and "listName-value" are both plain strings side by side, so the texts are the
    // only guard against passing them in the wrong order. Nothing is optional, so the two lambdas
    // below repeat the same call.
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceViewItemList>("id-value", "listName-value",
                                                                 sampleItems(), custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceViewItemList>("id-value", "listName-value",
                                                                 sampleItems(), custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceViewItemList>("id-value", "listName-value",
                                                                 sampleItems(), custom);
    };
    // The caller's list takes the third place, where the builders above pass sampleItems().
    row.withItems = [](const std::vector<VernaloItem>& items) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventECommerceViewItemList>("id-value", "listName-value",
                                                                 items, ParameterMap{});
    };
    row.decode = decoderFor<VernaloEventECommerceViewItemList>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventECommerceViewItemList&>(event);
      json::Json out = json::Json::object();
      out["id"] = view(e.id());
      out["listName"] = view(e.listName());
      out["items"] = view(e.items());
      return out;
    };
    row.setters.emplace_back("id", [](Event& event) {
      static_cast<VernaloEventECommerceViewItemList&>(event).setId("changed");
    });
    // The property is "listName" while the key on the wire is "list_name"; the setter table uses
    // the property form, as in the other rows.
    row.setters.emplace_back("listName", [](Event& event) {
      static_cast<VernaloEventECommerceViewItemList&>(event).setListName("changed");
    });
    row.setters.emplace_back("items", [](Event& event) {
      static_cast<VernaloEventECommerceViewItemList&>(event).setItems(
          std::vector<VernaloItem>{otherItem()});
    });
    rows.push_back(std::move(row));
  }
  {
    // The three financial rows have no item list, so withItems is again left at its default. The
    // remaining lambdas follow the same pattern as in the advertising rows, with a required double
    // added.
    CatalogueRow row;
    row.className = "VernaloEventFinancialTransactionInitiated";
    row.wireName = "transaction_initiated";
    row.keys = {
        {"amount", "amount", ValueClass::Double, Presence::Required},
        {"currency", "currency", ValueClass::String, Presence::Required},
        {"category", "category", ValueClass::String, Presence::Optional},
        {"temp_transaction_id", "tempTransactionId", ValueClass::String, Presence::Optional},
    };
    // The required pair comes first, followed by two optional strings that only their texts tell
    // apart.
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventFinancialTransactionInitiated>(
          12.5, "currency-value", std::optional<std::string>("category-opt"),
          std::optional<std::string>("tempTransactionId-opt"), custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventFinancialTransactionInitiated>(
          12.5, "currency-value", std::nullopt, std::nullopt, custom);
    };
    // Both optionals are engaged and the amount stays at 12.5, so compared with absent only
    // category and tempTransactionId change from missing to present.
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventFinancialTransactionInitiated>(
          12.5, "currency-value", std::optional<std::string>(""), std::optional<std::string>(""),
          custom);
    };
    row.decode = decoderFor<VernaloEventFinancialTransactionInitiated>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventFinancialTransactionInitiated&>(event);
      json::Json out = json::Json::object();
      out["amount"] = view(e.amount());
      out["currency"] = view(e.currency());
      out["category"] = view(e.category());
      out["tempTransactionId"] = view(e.tempTransactionId());
      return out;
    };
    // Amount is required in this class, so the setter takes the bare -99.0 with no optional around
    // it.
    row.setters.emplace_back("amount", [](Event& event) {
      static_cast<VernaloEventFinancialTransactionInitiated&>(event).setAmount(-99.0);
    });
    row.setters.emplace_back("currency", [](Event& event) {
      static_cast<VernaloEventFinancialTransactionInitiated&>(event).setCurrency("changed");
    });
    row.setters.emplace_back("category", [](Event& event) {
      static_cast<VernaloEventFinancialTransactionInitiated&>(event).setCategory(
          std::optional<std::string>("changed"));
    });
    row.setters.emplace_back("tempTransactionId", [](Event& event) {
      static_cast<VernaloEventFinancialTransactionInitiated&>(event).setTempTransactionId(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  {
    // Matches the initiated row in keys, values and argument order. The class and the wire name
    // "transaction_completed" set it apart, so when one block is edited the casts have to keep
    // naming their own class.
    CatalogueRow row;
    row.className = "VernaloEventFinancialTransactionCompleted";
    row.wireName = "transaction_completed";
    row.keys = {
        {"amount", "amount", ValueClass::Double, Presence::Required},
        {"currency", "currency", ValueClass::String, Presence::Required},
        {"category", "category", ValueClass::String, Presence::Optional},
        {"temp_transaction_id", "tempTransactionId", ValueClass::String, Presence::Optional},
    };
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventFinancialTransactionCompleted>(
          12.5, "currency-value", std::optional<std::string>("category-opt"),
          std::optional<std::string>("tempTransactionId-opt"), custom);
    };
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventFinancialTransactionCompleted>(
          12.5, "currency-value", std::nullopt, std::nullopt, custom);
    };
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventFinancialTransactionCompleted>(
          12.5, "currency-value", std::optional<std::string>(""), std::optional<std::string>(""),
          custom);
    };
    row.decode = decoderFor<VernaloEventFinancialTransactionCompleted>();
    // Takes a const reference and uses only getters, so reading the properties leaves the event
    // unchanged and can be repeated between setters.
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventFinancialTransactionCompleted&>(event);
      json::Json out = json::Json::object();
      out["amount"] = view(e.amount());
      out["currency"] = view(e.currency());
      out["category"] = view(e.category());
      out["tempTransactionId"] = view(e.tempTransactionId());
      return out;
    };
    row.setters.emplace_back("amount", [](Event& event) {
      static_cast<VernaloEventFinancialTransactionCompleted&>(event).setAmount(-99.0);
    });
    row.setters.emplace_back("currency", [](Event& event) {
      static_cast<VernaloEventFinancialTransactionCompleted&>(event).setCurrency("changed");
    });
    row.setters.emplace_back("category", [](Event& event) {
      static_cast<VernaloEventFinancialTransactionCompleted&>(event).setCategory(
          std::optional<std::string>("changed"));
    });
    row.setters.emplace_back("tempTransactionId", [](Event& event) {
      static_cast<VernaloEventFinancialTransactionCompleted&>(event).setTempTransactionId(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  {
    // Extends the layout of the other two financial rows by two optional strings, which follow
    // category and tempTransactionId in the constructor.
    CatalogueRow row;
    row.className = "VernaloEventFinancialTransactionFailed";
    row.wireName = "transaction_failed";
    // Two required keys and four optional ones. The last two, "error_code" and "error_message",
    // are strings like the rest, so the code is handled as text and not as a number.
    row.keys = {
        {"amount", "amount", ValueClass::Double, Presence::Required},
        {"currency", "currency", ValueClass::String, Presence::Required},
        {"category", "category", ValueClass::String, Presence::Optional},
        {"temp_transaction_id", "tempTransactionId", ValueClass::String, Presence::Optional},
        {"error_code", "errorCode", ValueClass::String, Presence::Optional},
        {"error_message", "errorMessage", ValueClass::String, Presence::Optional},
    };
    // Four optional strings stand in succession, which is the longest such run after the campaign
    // row. If errorCode and errorMessage were exchanged, "errorMessage-opt" would turn up under
    // "errorCode".
    row.full = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventFinancialTransactionFailed>(
          12.5, "currency-value", std::optional<std::string>("category-opt"),
          std::optional<std::string>("tempTransactionId-opt"),
          std::optional<std::string>("errorCode-opt"),
          std::optional<std::string>("errorMessage-opt"), custom);
    };
    // One nullopt for each of category, tempTransactionId, errorCode and errorMessage. This is the
    // smallest event of the class: an amount, a currency and whatever custom holds.
    row.absent = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventFinancialTransactionFailed>(
          12.5, "currency-value", std::nullopt, std::nullopt, std::nullopt, std::nullopt, custom);
    };
    // Engages the same four positions that absent leaves out, so the two variants are opposites as
    // far as presence is concerned.
    row.empty = [](const ParameterMap& custom) -> std::unique_ptr<Event> {
      return std::make_unique<VernaloEventFinancialTransactionFailed>(
          12.5, "currency-value", std::optional<std::string>(""), std::optional<std::string>(""),
          std::optional<std::string>(""), std::optional<std::string>(""), custom);
    };
    row.decode = decoderFor<VernaloEventFinancialTransactionFailed>();
    row.properties = [](const Event& event) {
      const auto& e = static_cast<const VernaloEventFinancialTransactionFailed&>(event);
      json::Json out = json::Json::object();
      out["amount"] = view(e.amount());
      out["currency"] = view(e.currency());
      out["category"] = view(e.category());
      out["tempTransactionId"] = view(e.tempTransactionId());
      out["errorCode"] = view(e.errorCode());
      out["errorMessage"] = view(e.errorMessage());
      return out;
    };
    row.setters.emplace_back("amount", [](Event& event) {
      static_cast<VernaloEventFinancialTransactionFailed&>(event).setAmount(-99.0);
    });
    row.setters.emplace_back("currency", [](Event& event) {
      static_cast<VernaloEventFinancialTransactionFailed&>(event).setCurrency("changed");
    });
    row.setters.emplace_back("category", [](Event& event) {
      static_cast<VernaloEventFinancialTransactionFailed&>(event).setCategory(
          std::optional<std::string>("changed"));
    });
    row.setters.emplace_back("tempTransactionId", [](Event& event) {
      static_cast<VernaloEventFinancialTransactionFailed&>(event).setTempTransactionId(
          std::optional<std::string>("changed"));
    });
    // This and the following setter cover the two properties that the other financial rows lack.
    // Like the other optional setters they can be applied to any of the three variants, since they
    // do not depend on a previous value.
    row.setters.emplace_back("errorCode", [](Event& event) {
      static_cast<VernaloEventFinancialTransactionFailed&>(event).setErrorCode(
          std::optional<std::string>("changed"));
    });
    row.setters.emplace_back("errorMessage", [](Event& event) {
      static_cast<VernaloEventFinancialTransactionFailed&>(event).setErrorMessage(
          std::optional<std::string>("changed"));
    });
    rows.push_back(std::move(row));
  }
  // Returning the local vector by name lets it be moved or built in place, so the rows and their
  // callables are not copied on the way out.
  return rows;
}

}  // namespace vernalo::catalogue_test
