// PreciseTimer.h: to be written.
#pragma once
