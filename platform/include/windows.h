// The Windows interfaces the system calls, as this platform provides them.
#pragma once

#include "win_types.h"
#include "win_errors.h"
#include "kernel32.h"
#include "advapi32.h"
#include "user32.h"
#include "ole32.h"
#include "shell32.h"
