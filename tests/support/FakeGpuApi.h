// FakeGpuApi.h: to be written.
#pragma once
