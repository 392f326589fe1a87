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
#include "platform/foundation/Base64.hpp"
#include "platform/ui/Application.hpp"
#include "recording/capture/VernaloFrameEncoder.hpp"
#include "support/common/FixtureScreens.hpp"
#include "support/recording/DecodedFrame.hpp"

namespace vernalo::testing {
namespace {

using test::TestCollector;

// What must reach no byte on the wire: the screen's e-mail, card and phone texts (the card also
// as bare digits) and the secure field's text.
constexpr std::string_view kNeverSent[]{kPersonalEmail, kPersonalCard, "4111111111111111",
                                        kPersonalPhone, kPersonalSecret};

// The frames of screenshot events among `events` of recording session `recording`, decoded.
std::vector<DecodedFrame> framesOf(const std::vector<ReceivedEvent>& events,
                                   const std::string& recording) {
  const std::string_view prefix = VernaloFrameEncoder::kDataUriPrefix;
  std::vector<DecodedFrame> frames;
  for (const auto& event : events) {
    if (event.recording != recording || event.type != 2) continue;
    static const nlohmann::json::json_pointer shot("/wireframes/0/base64");
    const auto uri = event.data.value(shot, std::string());
    if (!uri.starts_with(prefix)) continue;
    auto jpeg = platform::Base64::decodeToString(std::string_view(uri).substr(prefix.size()));
    EXPECT_TRUE(jpeg) << "a frame that is not Base64";
    if (!jpeg) continue;
    auto frame = decodeJpeg(*jpeg);
    EXPECT_TRUE(frame) << "a frame that is not a JPEG";
    if (frame) frames.push_back(std::move(*frame));
  }
  return frames;
}

class ScreenRecordingPrivacyJourney : public RecordingJourney {
 protected:
  void SetUp() override {
    onMain([this] { screen = makePersonalDataScreen(); });
  }
  void TearDown() override {
    onMain([this] {
      screen = {};
      platform::Application::shared().reset();
    });
  }

  PersonalDataScreen screen;
};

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
        const double scale = frame.width / kPhoneSize.width;
        for (const auto& area : black) {
          // Mean luma inside, kept 2 px off the edges JPEG blurs.
          const double luma = frame.meanLuma(static_cast<int>(area.rect.minX() * scale) + 2,
                                             static_cast<int>(area.rect.minY() * scale) + 2,
                                             static_cast<int>(area.rect.maxX() * scale) - 2,
                                             static_cast<int>(area.rect.maxY() * scale) - 2);
          EXPECT_LT(luma, 24) << area.what;
        }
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
