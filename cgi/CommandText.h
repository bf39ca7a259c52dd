#pragma once

#include <cstddef>

#include "smtp/Tidewell.h"

// The texts of the command mail that a list's settings may change: the
// command line of the body and the Subject, each with "{address}" standing
// for the visitor's address, for list servers that take the address as an
// argument ("subscribe listname {address}").

/// The placeholder replaced by the visitor's address.
inline constexpr const char kAddressPlaceholder[] = "{address}";

/// Writes pattern into out (size bytes) with every "{address}" replaced by
/// address; the rest is copied byte for byte. Returns false, leaving the empty
/// text, when the result and its terminator do not fit size bytes (a size of
/// 0 writes nothing).
bool ExpandAddress(const char* pattern, const char* address, char* out, std::size_t size);

/// The command line and the Subject for one request, expanded from the
/// list's patterns. Both areas are as large as the SMTP session's work area
/// (Tidewell::kLineSize).
struct CommandText {
    /// Expands pattern for address into command. Returns false when the
    /// result would not fit the session's work area, holds a line break, or
    /// is ".", which would end the message: the request then fails before
    /// any connection is made.
    bool PrepareCommand(const char* pattern, const char* address);

    /// Expands pattern for address into subject. Returns false when the
    /// Subject line would not fit the session's work area or the result
    /// holds a line break.
    bool PrepareSubject(const char* pattern, const char* address);

    char command[Tidewell::kLineSize];  // the body's one line, Shift_JIS
    char subject[Tidewell::kLineSize];  // the Subject, Shift_JIS; the session encodes it
};

/// True when text holds no CR and no LF: a text written into a header line
/// (the sender's display name) must not start another one.
bool IsSingleLine(const char* text);
