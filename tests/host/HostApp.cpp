// A host app in one file, built the way a host builds one: it sees include/vernalo/ and nothing
// else (no src/, no JSON library: the folder that poisons the JSON library's headers comes first on
// its include path) and links libVernaloSDK.so. It builds a few catalogue events, a user and a list
// of values, prepares a thread of its own for crash reporting, and exits non-zero, one line per
// problem, when what it reads back is not what it put in.

#include <signal.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <vernalo/APIError.hpp>
#include <vernalo/Catalogue.hpp>
#include <vernalo/LogLevel.hpp>
#include <vernalo/SdkConfiguration.hpp>
#include <vernalo/User.hpp>
#include <vernalo/VernaloHost.hpp>

namespace {

// Runs groups of checks one after another from main, each building its own SDK objects and
// comparing what their getters return with what went in. A failed check adds to one shared counter
// and the run goes on, so a single run can report several problems, and a pointer found by a
// lookup or cast is tested for null before it is used. The one extra thread is joined before its
// result is checked, so the counter is only touched from the main thread.
int failures = 0;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "host app: %s\n", what);
  ++failures;
}

// Gives the first parameter with that name, or null when there is none. The result points into the
// event's parameters, so it must not outlive the event; the callers here use it before they change
// the event.
const vernalo::EventParameter* parameter(const vernalo::Event& event, const std::string& name) {
  for (const auto& p : event.parameters()) {
    if (p.name() == name) return &p;
  }
  return nullptr;
}

// Each call builds a new item with the same fields, so a comparison with shoe() tests equal
// contents rather than the same object.
vernalo::VernaloItem shoe() {
  return vernalo::VernaloItem("p1", "Shoe", std::nullopt, "SPRING", 1.5, 0, "Acme", "Shoes",
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Featured",
                              "Red", 49.99, 2, std::nullopt);
}

void catalogueEvents() {
  using namespace vernalo;
  auto campaign = std::make_shared<StringValue>("spring");
  VernaloEventECommerceAddToCart cart({shoe()}, 99.98, "EUR", {{"campaign", campaign}});
  check(cart.name() == "add_to_cart", "cart name");
  check(cart.eventId().size() == 36, "cart event id");
  check(cart.items().size() == 1 && cart.items()[0] == shoe(), "cart items");
  const auto* items = parameter(cart, "items");
  // A missing parameter and one of another type both end as null here, so the next check catches
  // either.
  const auto* list = items ? dynamic_cast<const ListValue*>(items->value().get()) : nullptr;
  check(list != nullptr && list->value().size() == 1, "cart items parameter is a list of one");
  if (list != nullptr && !list->value().empty()) {
    const auto* line = dynamic_cast<const ParameterListValue*>(list->value()[0].get());
    // The event holds the item as a parameter list; building an item from that list and comparing
    // it tests the conversion both ways.
    check(line != nullptr && VernaloItem(*line) == shoe(), "cart item reads back");
  }
  const auto* custom = parameter(cart, "campaign");
  // Comparing shared pointers compares addresses, so a copy with the same text would fail.
  check(custom != nullptr && custom->value() == campaign, "custom parameter is the host's object");
  cart.setCost(10);
  check(cart.cost() == 10.0, "setter changes the property");

  VernaloEventOtherScreenView view("HomeViewController", "Home", {});
  const auto* screenName = parameter(view, "screen_name");
  const auto* text =
      screenName ? dynamic_cast<const StringValue*>(screenName->value().get()) : nullptr;
  check(text != nullptr && text->value() == "Home", "screen view parameter");
  // The fraction of a second is dropped before scaling: 12.7 becomes 12, then 12000, not 12700.
  check(VernaloEventOtherScreenTime::millisecondsFromSeconds(12.7) == 12000, "screen time");

  VernaloEventUserEngagementAppDidBecomeActive active;
  check(active.name() == "app_did_become_active" && active.parameters().empty(), "lifecycle event");
}

void user() {
  using namespace vernalo;
  User user("u1", UserGender::female, 1990, "Ann", "ann@example.com", std::nullopt, true,
            std::nullopt);
  check(user.gender() == 0, "user gender");
  check(user.email() == User::sha256("ann@example.com"), "e-mail held as its digest");
  check(user.email()->size() == 64, "digest length");
  // The flag is cleared before the number is set, so the number is expected back as given.
  user.setIsPIIHashed(false);
  user.setPhoneNumber("+100");
  check(user.phoneNumber() == "+100", "phone number in clear when not hashed");
  check(std::string(stringValue(UserGender::male)) == "Male", "gender text");
}

void values() {
  using namespace vernalo;
  auto nested = std::make_shared<ListValue>(std::vector<std::shared_ptr<Value>>{
      std::make_shared<BooleanValue>(true), std::make_shared<DoubleValue>(0.5)});
  ListValue list(
      {std::make_shared<StringValue>("a"), std::make_shared<LongValue>(-2), nested, nullptr});
  check(list.value().size() == 4, "list size");
  check(list.value()[1]->className() == "LongValue" && list.value()[1]->type() == "LongValue",
        "long value class and tag");
  // The null passed in keeps its place, so the list still counts four, but it reads back as an
  // object whose type text is empty.
  check(list.value()[3]->className() == "Value" && list.value()[3]->type().empty(),
        "null element stored as a plain value");
  // The pointer refers to the element inside the list, so setValue changes it in place.
  auto* number = dynamic_cast<LongValue*>(list.value()[1].get());
  check(number != nullptr && number->value() == -2, "long value");
  if (number != nullptr) number->setValue(7);
  check(number != nullptr && number->value() == 7, "long value setter");

  auto shared = std::make_shared<ListValue>(std::vector<std::shared_ptr<Value>>{});
  Event event("custom", {{"list", shared}});
  check(event.parameters().size() == 1 && event.parameters()[0].value() == shared,
        "event holds the host's value object");
}

void configuration() {
  using namespace vernalo;
  SdkConfiguration configuration("key", "https://collect.example", std::nullopt, std::nullopt,
                                 LogLevel::info);
  check(configuration.networking.batchingEnabled, "batching on by default");
  check(std::string(description(SdkStartState::skipped)) == "Skipped", "start state text");
  APIError error(404, "Not found");
  check(
      error.errorCode() == 404 && error.errorUserInfo().at("NSLocalizedDescription") == "Not found",
      "error user information");
}

// A thread of the host's own gets the alternate signal stack a stack overflow's report needs.
void preparedThread() {
  bool prepared = false;
  std::thread([&prepared] {
    vernalo::VernaloHost::prepareCurrentThread();
    vernalo::VernaloHost::prepareCurrentThread();  // harmless to repeat
    stack_t stack{};
    // With a null first argument sigaltstack changes nothing and only reports the calling thread's
    // stack. That setting belongs to each thread, so the query has to run in here.
    prepared = sigaltstack(nullptr, &stack) == 0 && (stack.ss_flags & SS_DISABLE) == 0 &&
               stack.ss_size >= 64 * 1024;
  }).join();
  check(prepared, "a prepared thread has an alternate signal stack");
}

}  // namespace

int main() {
  catalogueEvents();
  user();
  values();
  configuration();
  preparedThread();
  // The status is 1 whatever the count, since an exit status keeps only eight bits and 256
  // failures would read as 0.
  if (failures != 0) return 1;
  std::puts("host app: every check passed");
  return 0;
}
