// The outcome of a run, for the unattended mode: with
// QUORIN_SFX_UNATTENDED=1 nobody watches the screen, so the process's exit
// status says what happened instead. The program's own code knows nothing
// of it: the layer notes what it sees (boxes, the dialog, the program
// started) and start-up turns that into the status. Without the variable
// nothing here changes what a program sees.
#pragma once

namespace platform::outcome {

// The exit statuses of an unattended run, besides the setup program's own.
inline constexpr int kCouldNotStart = 120;     // the installation files are missing or damaged
inline constexpr int kExtractionFailed = 121;  // the files could not be written (disk full, ...)
inline constexpr int kSetupNotStarted = 122;   // no setup program, or it could not be started
inline constexpr int kCancelled = 123;         // ended by a termination signal or a cancelled dialog
inline constexpr int kSignatureRefused = 124;  // the signature check refused the installer
inline constexpr int kFilesChanged = 125;      // the installation files were swapped while the installer ran

bool unattended();       // QUORIN_SFX_UNATTENDED=1
bool restart_allowed();  // QUORIN_SFX_ALLOW_RESTART=1 as well

void note_dialog(long result);                     // a dialog ended with this result
void note_error_box(bool owned, bool task_modal);  // an error box was shown
void note_program_ended(unsigned long exit_code);  // a started program ended
// The setup program's file or folder was swapped before it could start: an
// attack, after which the run ends with kFilesChanged and asks no restart.
void note_files_changed();
bool files_changed();

// What an unattended run ends with; `program_result` is WinMain's, which
// stands when it is not 0.
int exit_status(int program_result);

}  // namespace platform::outcome
