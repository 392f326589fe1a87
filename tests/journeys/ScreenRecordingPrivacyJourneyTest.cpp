// Personal data through the whole SDK, in both recording modes: the personal-data screen is the
// key window, the answer masks the keypad's host class, and whatever the collection service
// receives is read as a player would read it. In the JPEG frames the secure field, the keypad and
// the labels holding an e-mail address, a card number and a phone number are black; and none of
// those texts is in any byte of any request the service received, in either mode.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "journeys/RecordingJourney.hpp"

namespace vernalo::testing {
namespace {

using test::TestCollector;

// What must reach no byte on the wire: the screen's e-mail, card and phone texts (the card also
// as bare digits) and the secure field's text.
constexpr std::string_view kNeverSent[]{kPersonalEmail, kPersonalCard, "4111111111111111",
                                        kPersonalPhone, kPersonalSecret};

class ScreenRecordingPrivacyJourney : public PersonalDataJourney {};

TEST_F(ScreenRecordingPrivacyJourney, NoPersonalDataIsSeenOrSentInEitherMode) {
  // The settings' spelling of each mode, and the label its records carry.
  const std::pair<std::string, std::string> modes[]{{"Screenshot", "screenshot"},
                                                    {"Wireframe", "wireframe"}};
  for (const auto& [asked, mode] : modes) {
    SCOPED_TRACE(mode);
    TestCollector collector;
    startRecording(collector, "privacy-" + mode,
                   R"("mode":")" + asked + R"(","privacyMaskViewClasses":[")" +
                       std::string(kPersonalKeypadClass) + R"("])");
    // The recording session the trip opened, on the answer's settings.
    const auto recording =
        VernaloSdk::process().recording().integration()->live()->sessionIdentity().current();
    ASSERT_TRUE(recording);
    Vernalo::shared().requestScreenRecordingCapture();
    advance(std::chrono::milliseconds(1100));
    ASSERT_TRUE(deliverAndStop());

    const auto events = receivedRecordingEvents(collector);
    std::size_t ofTheSession = 0;
    for (const auto& event : events) {
      if (event.recording != *recording) continue;
      ++ofTheSession;
      EXPECT_EQ(event.mode, mode);
    }
    EXPECT_GT(ofTheSession, 0U);

    if (mode == "screenshot") {
      const auto frames = framesOf(events, *recording);
      ASSERT_FALSE(frames.empty());
      struct Area {
        const char* what;
        platform::Rect rect;
      };
      const std::vector<Area> black = onMain([this] {
        const auto inWindow = [this](const platform::View& view) {
          return view.convertRectTo(view.bounds(), screen.window.get());
        };
        return std::vector<Area>{{"secure field", inWindow(*screen.secureField)},
                                 {"view of the masked class", inWindow(*screen.keypad)},
                                 {"e-mail label", inWindow(*screen.email)},
                                 {"card label", inWindow(*screen.card)},
                                 {"phone label", inWindow(*screen.phone)}};
      });
      for (const auto& frame : frames) {
        for (const auto& area : black) EXPECT_LT(meanLumaInside(frame, area.rect), 24) << area.what;
      }
    }

    for (const auto& request : collector.requests()) {
      std::string bytes = request.method + ' ' + request.path + '?' + request.query + '\n';
      for (const auto& [name, value] : request.headers) bytes += name + ": " + value + '\n';
      bytes += request.body;
      for (const auto text : kNeverSent) {
        EXPECT_EQ(bytes.find(text), std::string::npos) << text << " sent to " << request.path;
      }
    }
  }
}

}  // namespace
}  // namespace vernalo::testing
