// FakeGpuApi.cpp: to be written.
