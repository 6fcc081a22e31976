// GPUMemoryStack.h: to be written.
#pragma once
