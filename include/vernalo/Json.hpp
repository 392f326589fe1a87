#pragma once
// Moved: the JSON kit is internal ("json/Json.hpp").
#include "json/Json.hpp"
