// Termination signals: SIGINT, SIGTERM and SIGHUP do not kill the program.
// They set a flag and make termination_fd() readable, so that modal loops end
// as by their close box. From then on creating a file or folder (_lcreat,
// CreateDirectoryA, creating CreateFileA dispositions, GetTempFileNameA with
// 0) fails with ERROR_OPERATION_ABORTED, so extraction stops at its next
// entry; opening an existing file (_lopen) and LZ32 still work, so the entry
// in hand is finished and no raw copy is left for cleanup to miss. A child
// started later gets default dispositions back on exec. SIGPIPE and SIGXFSZ
// are ignored, so a write to a closed pipe or past RLIMIT_FSIZE fails with
// EPIPE or EFBIG.
#pragma once

namespace platform {

void install_termination_handlers();
bool termination_requested();
int termination_fd();  // readable once a termination signal has arrived
// The same as a termination signal, asked for by the layer itself.
void request_termination();

}  // namespace platform
