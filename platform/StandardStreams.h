#pragma once

#include <cstddef>
#include <cstdint>

/// A writable memory area taken from the host, released by ReleaseHostArea.
/// bytes is null when the area holds nothing. The fields after bytes are the
/// host mappings behind it, for ReleaseHostArea only.
struct HostArea {
    char* bytes = nullptr;
    void* mapping = nullptr;   ///< start of the host mapping, or null
    size_t mappingLength = 0;  ///< bytes of the host mapping
};

/// How ReadWholeStandardInput ended.
enum class StandardInputResult {
    Read,        ///< the whole input is in the area
    TooLong,     ///< the input holds more than the limit; nothing is kept
    ReadFailed,  ///< the host read failed
    NoMemory,    ///< no area could be had for the input
};

/// Reads all of standard input, from its current position to its end, into
/// a fresh area, at most limit bytes (limit below SIZE_MAX / 2). On Read,
/// area.bytes[0 .. *length - 1] are the input, area.bytes[*length] is a NUL
/// byte, and the area may be written up to and including that NUL.
/// When standard input is a regular file of a known size, the file is mapped
/// rather than copied (its bytes are those it holds when it is mapped; the
/// file must not be shortened while the area is in use) and the position of
/// standard input is moved to its end, as reading it would have done. Any
/// other input (pipe, terminal, socket, a file reporting size 0) is read in
/// pieces, never more than limit + 1 bytes, so a longer input is refused
/// without being held. On any result but Read the area holds nothing.
StandardInputResult ReadWholeStandardInput(size_t limit, HostArea& area, size_t* length);

/// Takes a fresh writable area of size bytes (size above 0). Its pages are
/// given by the host only when first touched, in large pages where the host
/// offers them, so an area larger than what is written costs little. Returns
/// false, with area holding nothing, when the host has no memory for it.
bool TakeHostArea(size_t size, HostArea& area);

/// Gives the area back to the host; area then holds nothing. An area holding
/// nothing is ignored.
void ReleaseHostArea(HostArea& area);

/// Writes count bytes to standard output (descriptor 1) directly, going on
/// after short writes and interrupted calls. Returns false when a host
/// write fails or takes nothing. Nothing of the C library's stdout buffer is involved, so a
/// caller that also writes through stdout flushes it first.
bool WriteStandardOutput(const char* bytes, size_t count);

/// Writes count bytes to standard error (descriptor 2) in one host write, so
/// that lines of concurrent processes sharing one log do not interleave
/// (a pipe keeps writes of up to 4096 bytes whole). Returns false when the
/// write fails or is short; an interrupted call is repeated.
bool WriteStandardError(const char* bytes, size_t count);

/// Lets go of the request's standard streams: descriptors 0, 1 and 2 are
/// closed, so the web server at their other ends sees the end of the
/// response (Apache's mod_cgid hands the program one socket as both
/// standard input and standard output, and Apache reads standard error to
/// its end too). The caller has read its input, flushed stdout and written
/// its log line, and writes nothing and opens no file afterwards (a file
/// opened then would be given one of the three numbers). Returns false when
/// a close failed.
bool ReleaseStandardStreams();

/// How ReadStandardInputBefore ended.
enum class TimedInputResult {
    Read,      ///< *count bytes (1 or more) are in the buffer
    End,       ///< standard input is at its end; nothing was read
    TimedOut,  ///< no byte came before the deadline
    Failed,    ///< the host wait or read failed
};

/// Reads at most length bytes (above 0) of standard input (descriptor 0,
/// read directly: nothing of the C library's stdin buffer is involved) into
/// buffer, waiting for the first of them no later
/// than deadline, a time of MonotonicMilliseconds. Never reads more than
/// length bytes, so what follows stays unread. A deadline already passed
/// still takes bytes that are there at once.
TimedInputResult ReadStandardInputBefore(char* buffer, size_t length, int64_t deadline,
                                         size_t* count);
