// Compiled as product code is: with the include folder of the libraries'
// users alone. It must not build: a backend's header is not there.
#include "platform/vcl/host/FormUser.h"
