/*
 * Declares low() and hands the public api() declaration on to its includers.
 */
#pragma once
#include <vernalo/Api.hpp>
int low();
