#pragma once
// A JPEG frame read back with libjpeg-turbo itself, for the tests that check what a person opening
// a recorded frame would see. The suites that include this link libjpeg-turbo.

#include <turbojpeg.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vernalo::testing {

// A decoded JPEG: RGB bytes, rows from the top.
struct DecodedFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  std::vector<std::uint8_t> jpeg;

  // Mean luma (0…255) over the pixels [x0, x1) × [y0, y1).
  double meanLuma(int x0, int y0, int x1, int y1) const {
    double sum = 0;
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y) {
      for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
        const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
        sum += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
        ++n;
      }
    }
    return n == 0 ? -1 : sum / n;
  }
};

// The frame of the JPEG `bytes`; none when they are not one.
inline std::optional<DecodedFrame> decodeJpeg(std::string_view bytes) {
  DecodedFrame frame;
  frame.jpeg.assign(bytes.begin(), bytes.end());
  const std::unique_ptr<void, int (*)(tjhandle)> decompressor(tjInitDecompress(), tjDestroy);
  int subsampling = 0;
  int colourspace = 0;
  if (tjDecompressHeader3(decompressor.get(), frame.jpeg.data(), frame.jpeg.size(), &frame.width,
                          &frame.height, &subsampling, &colourspace) != 0)
    return std::nullopt;
  frame.rgb.resize(static_cast<std::size_t>(frame.width) * frame.height * 3);
  if (tjDecompress2(decompressor.get(), frame.jpeg.data(), frame.jpeg.size(), frame.rgb.data(),
                    frame.width, 0, frame.height, TJPF_RGB, 0) != 0)
    return std::nullopt;
  return frame;
}

}  // namespace vernalo::testing
