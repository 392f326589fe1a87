#pragma once
// Every typed event class of the event catalogue.

#include <vernalo/Event.hpp>
#include <vernalo/Value.hpp>
#include <vernalo/VernaloItem.hpp>
#include <vernalo/catalogue/Advertising.hpp>
#include <vernalo/catalogue/AppLifecycle.hpp>
#include <vernalo/catalogue/ECommerceCart.hpp>
#include <vernalo/catalogue/ECommerceCheckout.hpp>
#include <vernalo/catalogue/ECommercePaymentShipping.hpp>
#include <vernalo/catalogue/ECommerceViews.hpp>
#include <vernalo/catalogue/Financial.hpp>
#include <vernalo/catalogue/GamingCurrency.hpp>
#include <vernalo/catalogue/GamingProgress.hpp>
#include <vernalo/catalogue/OtherActivity.hpp>
#include <vernalo/catalogue/Revenue.hpp>
#include <vernalo/catalogue/ScreenEvents.hpp>
#include <vernalo/catalogue/SearchPromotion.hpp>
#include <vernalo/catalogue/UserEngagement.hpp>
