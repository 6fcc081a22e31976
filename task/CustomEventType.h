// Custom event types for classes that post events to themselves.
#pragma once

/// When `*type` is 0 stores a newly registered toolkit event type there, else does nothing. A class
/// calls it from its constructors with a static of its own, so the type is registered once per class.
/// Toolkit thread only (the check and the store are not one step).
void registerCustomEventType(int *type);
