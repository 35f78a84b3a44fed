// Generic-text mappings of the multibyte (ANSI) build: every _t name is the
// narrow C function.
#pragma once

#include "windows.h"

#include <cstdio>
#include <cstring>

#define _tcslen strlen
#define _tcscpy strcpy
// strncpy leaves the destination unterminated when the source fills count characters.
#define _tcsncpy strncpy
#define _tcscat strcat
#define _tcscmp strcmp
#define _tcsncmp strncmp
#define _tcsicmp _stricmp
#define _tcsnicmp _strnicmp
#define _tcschr strchr
#define _tcsrchr strrchr
#define _tcsstr strstr
#define _tcstol strtol
#define _tcstoul strtoul
#define _tcstod strtod
// atoi gives 0 for non-numeric text, so failure looks like "0"; _tcstol reports where parsing
// stopped.
#define _ttoi atoi
#define _tstoi atoi
#define _tstof atof
#define _stprintf sprintf
#define _sntprintf _snprintf
#define _vstprintf vsprintf
#define _vsntprintf _vsnprintf
#define _tprintf printf
#define _ftprintf fprintf
#define _tfopen fopen
#define _tcsdup strdup
// The argument must be an unsigned char value or EOF: cast negative 8-bit chars first.
#define _totlower tolower
#define _totupper toupper
#define _istspace isspace
#define _istdigit isdigit
#define _istalpha isalpha
