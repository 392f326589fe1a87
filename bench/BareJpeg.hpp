#pragma once
// The bare reference of the frame benchmarks: libjpeg-turbo encoding one bitmap at a quality, with
// one reused compressor writing into one reused buffer.

#include <turbojpeg.h>

#include <memory>

#include "platform/ui/graphics/ImageEncoding.hpp"

namespace vernalo::bench {

class BareJpeg {
 public:
  BareJpeg(platform::PixelView pixels, int quality)
      : pixels_(pixels),
        quality_(quality),
        bound_(tjBufSize(pixels.width, pixels.height, TJSAMP_420)),
        buffer_(new unsigned char[bound_]) {}
  // The JPEG's size in bytes.
  unsigned long operator()() {
    unsigned char* out = buffer_.get();
    unsigned long size = bound_;
    tjCompress2(compressor_.get(), pixels_.data, pixels_.width, pixels_.stride, pixels_.height,
                TJPF_BGRA, &out, &size, TJSAMP_420, quality_, TJFLAG_NOREALLOC);
    return size;
  }

 private:
  platform::PixelView pixels_;
  int quality_;
  std::unique_ptr<void, int (*)(tjhandle)> compressor_{tjInitCompress(), tjDestroy};
  unsigned long bound_;
  std::unique_ptr<unsigned char[]> buffer_;
};

}  // namespace vernalo::bench
