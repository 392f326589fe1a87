// The C++ reference of the host-weight benchmark: a program that links the C++ runtime, as every
// host of the SDK's C++ API does, makes one string and exits.
#include <string>

int main(int argc, char**) {
  // Long enough to be allocated: the program really calls into the C++ runtime.
  const std::string text(static_cast<std::string::size_type>(argc) * 64, 'x');
  return text.empty() ? 1 : 0;
}
