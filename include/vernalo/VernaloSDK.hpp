#pragma once
// Everything a host app uses, in one include.

#include <vernalo/APIError.hpp>
#include <vernalo/Catalogue.hpp>
#include <vernalo/Event.hpp>
#include <vernalo/HealthFormat.hpp>
#include <vernalo/LogLevel.hpp>
#include <vernalo/ScreenTrackable.hpp>
#include <vernalo/SdkConfiguration.hpp>
#include <vernalo/User.hpp>
#include <vernalo/Value.hpp>
#include <vernalo/Vernalo.hpp>
#include <vernalo/VernaloHost.hpp>
