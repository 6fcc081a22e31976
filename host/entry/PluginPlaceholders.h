// Seams of the entry to the work of later host-side stages (environment, about box).
#pragma once

#include "platform/photoshop/FilterInterface.h"

#include <cstdint>

struct PluginState;

/// Options record and plug-in environment of a load.
void firstCallSetUp(int32_t defaultTheme);
/// Undoes firstCallSetUp at process exit.
void exitTearDown();
/// Shows the about box modally.
void runAbout();
