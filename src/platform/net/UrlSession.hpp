#pragma once
// Declared with the platform's host-facing API; inside the library a session's requests come with
// their property bag (platform/net/UrlRequest.hpp).
#include "platform/net/UrlRequest.hpp"
#include "vernalo/platform/net/UrlSession.hpp"
