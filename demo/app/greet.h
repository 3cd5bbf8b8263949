// libquorin-greet: the demo application's greeting.
#pragma once

extern "C" const char* quorin_greeting(void);
