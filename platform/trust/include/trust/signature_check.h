// The start-up's signature check: before the program runs, and so before
// anything is written, a signed installer's signature is checked against
// the keys the machine and the user trust, and the machine's policy decides
// what an unsigned installer, or one signed by an unknown key, may do.
#pragma once

namespace platform::trust {

// 0 when the program may run (the publisher line set for a signed one);
// otherwise the refusal has been shown, in a box of its own or, unattended,
// on standard error, and this is the exit status to end with.
int check_signature_at_startup();

}  // namespace platform::trust
