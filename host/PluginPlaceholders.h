// Seams of the entry to the work of later host-side stages (environment, about box, Start, Continue).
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
/// The Start and Continue selectors; until the task exists both fail with -1 and request nothing.
int16_t doStart(FilterRecord &record);
int16_t doContinue(FilterRecord &record);
/// Deletes the run's task and nulls the pointer.
void deleteRunTask(PluginState &state);
