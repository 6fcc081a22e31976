// LogWindow.h: to be written.
#pragma once
