#include "platform/foundation/CLocale.hpp"

namespace vernalo::platform {
namespace {

locale_t cLocale() {
  // The C library holds the C locale built in: asking for it allocates nothing and cannot fail
  // but for want of memory, when the thread's locale is left as it is. Never freed.
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  return c;
}

}  // namespace

CLocaleOnThisThread::CLocaleOnThisThread()
    : previous_(cLocale() != locale_t{} ? ::uselocale(cLocale()) : locale_t{}) {}

CLocaleOnThisThread::~CLocaleOnThisThread() {
  if (previous_ != locale_t{}) ::uselocale(previous_);
}

}  // namespace vernalo::platform
