// SystemValues.h: to be written.
#pragma once
