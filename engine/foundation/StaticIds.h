// StaticIds.h: to be written.
#pragma once
