#pragma once

/// Makes a write to a closed pipe or socket fail with an error instead of
/// ending the process: a web server that hangs up while the page is being
/// written must not kill the program before the session is closed.
void IgnoreBrokenPipe();

/// Ignores SIGTERM from now on. A web server that has read the
/// whole response asks the program to end (Apache sends SIGTERM, then
/// SIGKILL a few seconds later); the page is out by then, and what is left
/// (the SMTP session's QUIT, bounded by its own deadline) should still end
/// the dialogue properly.
void IgnoreTerminationRequest();
