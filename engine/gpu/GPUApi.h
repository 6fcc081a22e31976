// GPUApi.h: to be written.
#pragma once
