/*
 * Looks a key up by linear search in one constant table of keys and commands; a key without a row
 * gives KeyCommand::None. A second constant table pairs escape sequences with the curses key each
 * stands for. Both are handed out as spans, which stay valid for the whole run because the arrays
 * are static.
 */
#include "key_table.h"

#include <curses.h>

namespace platform::terminal {

namespace {

constexpr int kCtrlC = 0x03;  // read as a key: the terminal is in raw mode
constexpr int kCtrlL = 0x0C;
constexpr int kEscape = 0x1B;

constexpr KeyBinding kBindings[] = {
    {'\t', KeyCommand::NextControl},    {KEY_BTAB, KeyCommand::PrevControl}, {'\r', KeyCommand::Enter},
    {'\n', KeyCommand::Enter},          {KEY_ENTER, KeyCommand::Enter},      {' ', KeyCommand::Space},
    {kEscape, KeyCommand::Cancel},      {kCtrlC, KeyCommand::Cancel},        {KEY_RIGHT, KeyCommand::NextButton},
    {KEY_LEFT, KeyCommand::PrevButton}, {KEY_UP, KeyCommand::LineUp},        {KEY_DOWN, KeyCommand::LineDown},
    {KEY_PPAGE, KeyCommand::PageUp},    {KEY_NPAGE, KeyCommand::PageDown},   {KEY_HOME, KeyCommand::Home},
    {KEY_END, KeyCommand::End},         {kCtrlL, KeyCommand::Redraw},        {KEY_RESIZE, KeyCommand::Resize},
};

constexpr KeySequence kExtraSequences[] = {
    {"\033OM", KEY_ENTER},  // keypad Enter, application mode
};

}  // namespace

std::span<const KeyBinding> key_bindings() { return kBindings; }
std::span<const KeySequence> extra_key_sequences() { return kExtraSequences; }

KeyCommand command_for_key(int key) {
  // The first matching row wins, so a second row for the same key would have no effect.
  for (const KeyBinding& b : kBindings)
    if (b.key == key) return b.command;
  return KeyCommand::None;
}

}  // namespace platform::terminal
