// A connection that reaches up into the session layer.
#include "session/session_up.h"
