#pragma once
// Declared with the platform's host-facing API.
#include "vernalo/platform/ui/touch/GestureRecognizer.hpp"
