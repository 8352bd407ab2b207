// Compiled as a user of the rate service's libraries is: with the include
// folder of their interfaces alone. It must not build: the sources'
// helpers for reading documents are the parsers' own, not an interface.
#include "service/sources/SourceText.h"
