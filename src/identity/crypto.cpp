#include "identity/crypto.h"
