#pragma once

#include "jtext/CodeKind.h"

/// Decides from byte patterns alone which code the NUL-terminated text is in:
/// CodeAscii, CodeJis, CodeEuc or CodeSjis, never CodeUndecided. Runs ScanCode,
/// then TestEucKanaPair when the scan stayed undecided, then ResolveUndecided,
/// so text that fits both EUC-JP and Shift_JIS takes the last firm decision
/// made in this process (Shift_JIS until there was one).
ZCodeKind DetectCode(const char* text);

/// First stage of DetectCode: one forward scan that stops at the first byte
/// that decides. Returns CodeJis (ESC $ B or ESC $ @ found), CodeEuc, CodeSjis,
/// CodeUndecided (EUC-JP or Shift_JIS, the bytes do not tell) or CodeAscii
/// (nothing decided anything). Does not touch the remembered decision.
ZCodeKind ScanCode(const char* text);

/// Second stage of DetectCode, for text the scan left undecided: returns
/// CodeEuc when a byte 0xA4 or 0xA5 is followed, two places on, by another
/// 0xA4 or 0xA5 (two hiragana or katakana of EUC-JP in a row), else
/// CodeUndecided. Does not touch the remembered decision.
ZCodeKind TestEucKanaPair(const char* text);

/// Third stage of DetectCode. CodeEuc and CodeSjis are stored as the
/// remembered decision and returned; CodeUndecided returns the remembered
/// decision; any other kind is returned unchanged and leaves it alone.
ZCodeKind ResolveUndecided(ZCodeKind kind);

/// The remembered decision (lastDecidedCode): one value for the whole process,
/// CodeSjis at start, afterwards only ever CodeEuc or CodeSjis. It is changed
/// only by ResolveUndecided and never reset.
ZCodeKind LastDecidedCode();
