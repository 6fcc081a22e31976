// GrowingMemoryStack.h: to be written.
#pragma once
