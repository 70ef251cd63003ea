// varezede.dll: the port access library. Every export by its plain name,
// 32-bit arguments and results; nothing else leaves the library.
#pragma once

#include "windows.h"

#define VAREZEDE_EXPORT PELMORA_EXTERN_C __attribute__((visibility("default")))

// Port registers, waits and error reporting. Besides their codes 1 to 3, the
// register functions and Zapis/Cteni give Last_Error 4 when the port itself
// cannot carry the access out (a real port that cannot be used).
VAREZEDE_EXPORT LONG WINAPI Zapis_Data(LONG value);
VAREZEDE_EXPORT LONG WINAPI Zapis_Status(LONG value);
VAREZEDE_EXPORT LONG WINAPI Zapis_Control(LONG value);
VAREZEDE_EXPORT LONG WINAPI Zapis(LONG port, LONG value);
VAREZEDE_EXPORT LONG WINAPI Cteni_Data(void);
VAREZEDE_EXPORT LONG WINAPI Cteni_Status(void);
VAREZEDE_EXPORT LONG WINAPI Cteni_Control(void);
VAREZEDE_EXPORT LONG WINAPI Cteni(LONG port);
VAREZEDE_EXPORT LONG WINAPI Error(void);
VAREZEDE_EXPORT LONG WINAPI HandleCreateFile(void);
VAREZEDE_EXPORT LONG WINAPI Cekat(DWORD milliseconds);
VAREZEDE_EXPORT LONG WINAPI CekatEx(DWORD milliseconds);
VAREZEDE_EXPORT void WINAPI chyba(LPCSTR caption);

// Driver and instance lifecycle.
VAREZEDE_EXPORT LONG WINAPI UnLock_(void);
VAREZEDE_EXPORT LONG WINAPI Lock_(void);
VAREZEDE_EXPORT LONG WINAPI Existuje_Zodivaz(void);
VAREZEDE_EXPORT LONG WINAPI Dll_Register_Server(LPCSTR file_name);
VAREZEDE_EXPORT LONG WINAPI Dll_UnRegister_Server(LPCSTR file_name);

// Port opening through the resolver.
VAREZEDE_EXPORT LONG WINAPI OpenPort(LPCSTR name, LONG range);
