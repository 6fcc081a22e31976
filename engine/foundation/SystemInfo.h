// SystemInfo.h: to be written.
#pragma once
