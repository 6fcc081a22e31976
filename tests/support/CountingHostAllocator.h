// CountingHostAllocator.h: to be written.
#pragma once
