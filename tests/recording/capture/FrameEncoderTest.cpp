/*
 * Encodes one synthetic frame at several qualities and takes the result apart again: data URI,
 * Base64, JPEG header, full decode. The recovered bytes are then compared with the platform
 * encoder's output and with the byte count that reached the telemetry histogram. Frames that
 * cannot be read must yield no URI and leave the histogram untouched.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Base64.hpp"
#include "platform/ui/graphics/ImageEncoding.hpp"
#include "recording/capture/VernaloFrameEncoder.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"

namespace vernalo {
namespace {

using Metric = VernaloScreenRecordingTelemetry::Metric;
// Encoded sizes are looked up under this label; the failure test also checks the unlabelled
// series.
const VernaloScreenRecordingTelemetry::Dimensions kJpeg{{"codec", "jpeg"}};

// An opaque frame of odd size with some detail (so the quality shows in the size).
std::vector<std::uint8_t> framePixels(int width, int height) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Alpha is fixed at 0xFF and the other channels wrap at 256; pixel (1, 1) becomes
      // 0xFF070D01.
      const std::uint32_t argb = 0xFF000000u | static_cast<std::uint32_t>((x * 7) % 256) << 16 |
                                 static_cast<std::uint32_t>((y * 13) % 256) << 8 |
                                 static_cast<std::uint32_t>((x * y) % 256);
      std::memcpy(bytes.data() + (static_cast<std::size_t>(y) * width + x) * 4, &argb, 4);
    }
  }
  return bytes;
}

struct JpegSize {
  int width = 0;
  int height = 0;
};

// The size libjpeg-turbo reads from a JPEG's header, or none when it is no JPEG it can read.
std::optional<JpegSize> readJpeg(const std::vector<std::uint8_t>& jpeg) {
  // The deleter frees the handle on the early returns too.
  const std::unique_ptr<void, int (*)(tjhandle)> decompressor(tjInitDecompress(), tjDestroy);
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(decompressor.get(), jpeg.data(), jpeg.size(), &width, &height,
                          &subsampling, &colourspace) != 0) {
    return std::nullopt;
  }
  // The whole image decodes, not just its header.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  // Pitch 0 tells TurboJPEG that rows are packed, width × 3 bytes each, which matches the buffer's
  // size.
  if (tjDecompress2(decompressor.get(), jpeg.data(), jpeg.size(), rgb.data(), width, 0, height,
                    TJPF_RGB, 0) != 0) {
    return std::nullopt;
  }
  return JpegSize{width, height};
}

TEST(FrameEncoder, EncodesAtEveryQualityToAJpegDataUri) {
  // Neither side is a multiple of 8, so the edge blocks are partial and the header must still give
  // 67 × 41.
  constexpr int kWidth = 67, kHeight = 41;
  const auto pixels = framePixels(kWidth, kHeight);
  const platform::PixelView frame{pixels.data(), kWidth, kHeight, kWidth * 4};
  // Sizes must grow strictly with quality, which shows that the setting reaches the encoder.
  std::size_t previousBytes = 0;
  for (int quality : {1, 30, 100}) {
    // A new object for each quality keeps the count at exactly 1.
    VernaloScreenRecordingTelemetry telemetry;
    const VernaloFrameEncoder encoder(quality, telemetry);
    EXPECT_EQ(encoder.qualityPercent(), quality);

    const auto uri = encoder.encodeDataUri(frame);
    ASSERT_TRUE(uri) << quality;
    ASSERT_TRUE(uri->starts_with("data:image/jpeg;base64,")) << quality;
    // The prefix checked above is 23 characters long.
    const auto jpeg = platform::Base64::decode(uri->substr(23));  // strict: padding, no breaks
    ASSERT_TRUE(jpeg) << quality;
    const auto size = readJpeg(*jpeg);
    ASSERT_TRUE(size) << quality;
    EXPECT_EQ(size->width, kWidth);
    EXPECT_EQ(size->height, kHeight);
    // The same bytes as the platform's encoder at that quality.
    EXPECT_EQ(*jpeg, *platform::encodeJpeg(frame, quality)) << quality;
    EXPECT_GT(jpeg->size(), previousBytes) << quality;
    previousBytes = jpeg->size();

    const auto histogram = telemetry.histogram(Metric::encodeBytes, kJpeg);
    ASSERT_TRUE(histogram) << quality;
    EXPECT_EQ(histogram->count, 1);
    // The sum counts raw JPEG bytes, not the Base64 text, which is about a third longer.
    EXPECT_EQ(histogram->sum, static_cast<double>(jpeg->size()));
    EXPECT_EQ(VernaloScreenRecordingTelemetry::render(Metric::encodeBytes, kJpeg),
              "screen_recording_encode_bytes{codec=jpeg}");
  }
}

TEST(FrameEncoder, AFailedEncodeGivesNothingAndRecordsNothing) {
  VernaloScreenRecordingTelemetry telemetry;
  const VernaloFrameEncoder encoder(30, telemetry);
  const std::vector<std::uint8_t> row(16);
  // An empty view, a stride of 8 where four pixels need 16 bytes, and a width of zero.
  const std::vector<platform::PixelView> unreadable{
      {}, {row.data(), 4, 1, 8}, {row.data(), 0, 1, 16}};
  for (const auto& frame : unreadable) EXPECT_EQ(encoder.encodeDataUri(frame), std::nullopt);
  EXPECT_EQ(telemetry.histogram(Metric::encodeBytes, kJpeg), std::nullopt);
  EXPECT_EQ(telemetry.histogram(Metric::encodeBytes), std::nullopt);
}

}  // namespace
}  // namespace vernalo
