// A plain driver for the fuzz programs in builds without libFuzzer (any compiler, the sanitized
// test build): runs the program's one-input function once over each file named on the command line,
// the way libFuzzer runs a seed corpus. Options in libFuzzer's "-name=value" form are ignored, so
// the same command line serves both. Exit status 0 when every input ran; a finding aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  int ran = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    if (path.starts_with("-")) continue;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 2;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so a read past its end is caught by AddressSanitizer.
    std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++ran;
  }
  std::fprintf(stderr, "replayed %d inputs\n", ran);
  return 0;
}
