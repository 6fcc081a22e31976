// MemStackFrame.h: to be written.
#pragma once
