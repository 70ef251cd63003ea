// The processor's byte port instructions, as the C runtime offers them.
#pragma once

#include "win_types.h"

PELMORA_API int _inp(unsigned short port);
PELMORA_API int _outp(unsigned short port, int value);
